/* The least a card file can cost: an append, a walk and a file generator in
 * plain C, written from docs/format.md alone and sharing no code with the
 * library. The append writes the bytes the library writes and takes the same
 * locks in as few system calls as the protocol allows; the walk reads the
 * file in large blocks. The benchmarks measure the library against them. */
#ifndef CARDFILE_BENCH_CARD_REFERENCE_H
#define CARDFILE_BENCH_CARD_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CARDREF_HEADER_CARD = 21,  /* the header card at offset 0 */
  CARDREF_CARD_HEADER = 21,  /* the card header in front of every body */
  CARDREF_MESSAGE_BODY = 21, /* a message's text */
  CARDREF_MESSAGE_CARD = 42,
  CARDREF_DATE_OFFSET = 13, /* the date stamp within a card header */
  CARDREF_DATE_SIZE = 6,
  CARDREF_BLOCK = 1 << 20 /* what the walk reads at a time */
};

/* Appends one card (card header, link of the previous card, body, header
 * card) to the card file at path, under the protocol's locks, with the date
 * stamp of the local clock. Refuses, writing nothing, a file whose header
 * card does not describe it. Answers 0, or -1 with errno set (EILSEQ for a
 * damaged file). */
int cardref_append(const char* path, const unsigned char startflag[5], const void* body,
                   uint16_t bodysize);

/* What a walk saw: the cards it reached whole and a sum over their bodies, so
 * that the bodies are read and cannot be skipped. */
struct cardref_walk_result {
  long long cards;
  uint32_t body_sum;
};

/* Walks the chain from HeadCard as a reader does (the header card under a
 * shared lock, then links forward and below TailByte only), reading the file
 * through buffer in blocks of size bytes. Every card is taken as card_length
 * bytes, as the library's walk takes it. Answers 0, or -1 with errno set. */
int cardref_walk(const char* path, unsigned char* buffer, size_t size, uint32_t card_length,
                 struct cardref_walk_result* result);

/* Writes a message file of cards messages straight from the format's bytes:
 * card i holds the text "message i", padded with NUL, and every card the
 * date stamp stamp (6 bytes as on disk). With damaged set, every card's
 * prv_infile names the card itself, so that every card is wrong. Replaces
 * what was at path. Answers 0, or -1 with errno set. */
int cardref_generate(const char* path, long long cards, const unsigned char stamp[6], int damaged);

/* The date stamp of the local clock now, 6 bytes as on disk. */
void cardref_date_stamp(unsigned char stamp[6]);

#ifdef __cplusplus
}
#endif

#endif
