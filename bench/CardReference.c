/* OFD locks and pread/pwrite without strict ISO C hiding them. */
#define _GNU_SOURCE 1

#include "CardReference.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* Byte offsets. HEAD_ and TAIL_ count from the start of the header card, the others from the start
   of a card: flag at 0 to 4, next link at 5, previous link at 9, date stamp at 13, body size at
   19, and so the body at 21. */
enum {
  HEAD_CARD = 0,
  HEAD_BYTE = 4,
  TAIL_CARD = 8,
  TAIL_BYTE = 12,
  NXT_INFILE = 5,
  PRV_INFILE = 9,
  BODYSIZE = 19
};

static void put16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v & 0xFFu);
  p[1] = (unsigned char)((v >> 8) & 0xFFu);
}

/* Least significant byte first, whatever the host's order; the unsigned copy keeps the shifts well
   defined for negative values. */
static void put32(unsigned char* p, int32_t value) {
  const uint32_t v = (uint32_t)value;
  p[0] = (unsigned char)(v & 0xFFu);
  p[1] = (unsigned char)((v >> 8) & 0xFFu);
  p[2] = (unsigned char)((v >> 16) & 0xFFu);
  p[3] = (unsigned char)((v >> 24) & 0xFFu);
}

/* The inverse of put32: bytes 21, 0, 0, 0 give 21. Each byte is widened before its shift so that
   the top one cannot run into a sign bit. */
static int32_t get32(const unsigned char* p) {
  const uint32_t v =
      (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  return (int32_t)v;
}

void cardref_date_stamp(unsigned char stamp[6]) {
  /* tzset once, then localtime_r, which does not look at the zone again. */
  static int zone_known = 0;
  struct timespec now;
  struct tm local;
  int second;
  if (!zone_known) {
    tzset();
    zone_known = 1;
  }
  clock_gettime(CLOCK_REALTIME, &now);
  memset(&local, 0, sizeof local);
  if (localtime_r(&now.tv_sec, &local) == NULL) {
    /* tm_mday counts from 1, so the zero left by the memset would not be a day. */
    local.tm_mday = 1;
  }
  /* A leap second is stored as 59. */
  second = local.tm_sec > 59 ? 59 : local.tm_sec;
  /* Year since 1900 times 512, plus month times 32, plus day: tm_year 124, March, day 15 gives
     (124 * 16 + 3) * 32 + 15 = 63599. The mask keeps 16 bits, so tm_year 128 starts again at 0. */
  put16(stamp,
        (uint32_t)(((local.tm_year * 16 + local.tm_mon + 1) * 32 + local.tm_mday)) & 0xFFFFu);
  put16(stamp + 2, (uint32_t)(local.tm_hour * 60 + local.tm_min));
  /* Hundredths of a second times ten: 7 s and 250000000 ns give (700 + 25) * 10 = 7250. The
     largest value, 59990, fits 16 bits. */
  put16(stamp + 4, (uint32_t)((second * 100 + (int)(now.tv_nsec / 10000000)) * 10));
}

/* These locks belong to the open file description, not to the process, so two opens within one
   process exclude each other too. */
static int set_lock(int fd, short type, int command, off_t start, off_t length) {
  struct flock region;
  /* Also clears l_pid, which the F_OFD_ commands require to be 0. */
  memset(&region, 0, sizeof region);
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = start;
  region.l_len = length;
  for (;;) {
    if (fcntl(fd, command, &region) == 0) return 0;
    /* Only the waiting command is repeated after a signal; a refused F_OFD_SETLK comes back at
       once as -1. */
    if (errno != EINTR || command != F_OFD_SETLKW) return -1;
  }
}

/* One call unless the system splits the transfer. */
static int pwrite_all(int fd, const void* data, size_t size, off_t offset) {
  const unsigned char* p = (const unsigned char*)data;
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      /* A write of 0 bytes sets no errno, so one is supplied for the callers that pass it on. A
         size of 0 never gets here and succeeds without a call. */
      if (n == 0) errno = ENOSPC;
      return -1;
    }
    p += n;
    size -= (size_t)n;
    offset += n;
  }
  return 0;
}

/* Answers fewer bytes than asked only at the end of the file, so callers compare the count with
   the size they need. */
static ssize_t pread_all(int fd, void* data, size_t size, off_t offset) {
  unsigned char* p = (unsigned char*)data;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, p + done, size - done, offset + (off_t)done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

/* The header card's lock is held from before its read until close, so TailCard and TailByte cannot
   move under another append that takes it. The new card, the previous card's link and the body are
   written first, the header card last. If a write fails before that, the old TailByte still ends
   the file: a link already pointing at the new card is ignored by cardref_walk, and the next
   append writes over the same place. */
int cardref_append(const char* path, const unsigned char startflag[5], const void* body,
                   uint16_t bodysize) {
  unsigned char header[CARDREF_HEADER_CARD];
  unsigned char card[CARDREF_CARD_HEADER];
  unsigned char link[4];
  int32_t head_card, tail_card, tail_byte, position;
  const int64_t card_length = CARDREF_CARD_HEADER + (int64_t)bodysize;
  off_t length;
  int first_of_file, whole = 1, error = 0;

  /* A short read of the header card sets no errno; the zero lets that case be told apart and
     answered as EILSEQ. */
  errno = 0;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  /* Appends take turns here; closing the file releases the lock. */
  if (set_lock(fd, F_WRLCK, F_OFD_SETLKW, 0, CARDREF_HEADER_CARD) != 0 ||
      pread_all(fd, header, sizeof header, 0) != (ssize_t)sizeof header ||
      (length = lseek(fd, 0, SEEK_END)) < 0) {
    error = errno != 0 ? errno : EILSEQ;
    close(fd);
    errno = error;
    return -1;
  }
  head_card = get32(header + HEAD_CARD);
  tail_card = get32(header + TAIL_CARD);
  tail_byte = get32(header + TAIL_BYTE);
  /* Either the file is empty, with TailCard and TailByte both 21, or the last card has room for
     its header below TailByte; one message card gives 21 and 63. Bytes beyond TailByte are
     accepted and get overwritten. The new end must still fit a signed 32-bit position. */
  if (head_card != CARDREF_HEADER_CARD || tail_card < CARDREF_HEADER_CARD ||
      tail_card > tail_byte || tail_byte > length ||
      !((tail_card == CARDREF_HEADER_CARD && tail_byte == CARDREF_HEADER_CARD) ||
        (int64_t)tail_card + CARDREF_CARD_HEADER <= tail_byte) ||
      (int64_t)tail_byte + card_length > INT32_MAX) {
    close(fd);
    errno = EILSEQ;
    return -1;
  }

  position = tail_byte;
  /* After the checks above the two are equal only in an empty file, which has no previous card to
     link. */
  first_of_file = tail_card == tail_byte;
  /* Nobody else appends while the header card is held, so a refusal of the
   * card's locks changes nothing: go on, as the library does. */
  (void)set_lock(fd, F_WRLCK, F_OFD_SETLK, position, (off_t)card_length);
  memcpy(card, startflag, 5);
  put32(card + NXT_INFILE, 0);
  put32(card + PRV_INFILE, first_of_file ? 0 : tail_card);
  cardref_date_stamp(card + CARDREF_DATE_OFFSET);
  put16(card + BODYSIZE, bodysize);
  if (pwrite_all(fd, card, sizeof card, position) != 0) whole = 0;
  if (!first_of_file) {
    (void)set_lock(fd, F_WRLCK, F_OFD_SETLK, tail_card, CARDREF_CARD_HEADER);
    put32(link, position);
    if (pwrite_all(fd, link, sizeof link, (off_t)tail_card + NXT_INFILE) != 0) whole = 0;
    (void)set_lock(fd, F_UNLCK, F_OFD_SETLK, tail_card, CARDREF_CARD_HEADER);
  }
  if (pwrite_all(fd, body, bodysize, (off_t)position + CARDREF_CARD_HEADER) != 0) whole = 0;
  (void)set_lock(fd, F_UNLCK, F_OFD_SETLK, position, (off_t)card_length);
  /* Only a card that went to disk whole becomes part of the file. */
  if (whole) {
    /* With a 21-byte body after one message card, TailCard becomes 63 and TailByte 105. The rest
       of the header card goes back as it was read. */
    put32(header + TAIL_CARD, position);
    put32(header + TAIL_BYTE, (int32_t)(position + card_length));
    if (pwrite_all(fd, header, sizeof header, 0) != 0) whole = 0;
  }
  /* Saved here because close may change errno. */
  if (!whole) error = errno;
  close(fd);
  if (!whole) {
    errno = error;
    return -1;
  }
  return 0;
}

int cardref_walk(const char* path, unsigned char* buffer, size_t size, uint32_t card_length,
                 struct cardref_walk_result* result) {
  unsigned char header[CARDREF_HEADER_CARD];
  int32_t position, tail_byte;
  off_t window_start = 0;
  size_t window_length = 0;
  int error = 0;

  result->cards = 0;
  result->body_sum = 0;
  /* The buffer must hold a whole card, or no window could ever contain one, and a card must reach
     past its header, or its next link might lie outside the window. */
  if (size < card_length || card_length < CARDREF_CARD_HEADER) {
    errno = EINVAL;
    return -1;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  /* Every card below the TailByte read under the lock is complete. */
  if (set_lock(fd, F_RDLCK, F_OFD_SETLKW, 0, CARDREF_HEADER_CARD) != 0 ||
      pread_all(fd, header, sizeof header, 0) != (ssize_t)sizeof header ||
      set_lock(fd, F_UNLCK, F_OFD_SETLK, 0, CARDREF_HEADER_CARD) != 0) {
    error = errno != 0 ? errno : EILSEQ;
    close(fd);
    errno = error;
    return -1;
  }
  position = get32(header + HEAD_CARD);
  tail_byte = get32(header + TAIL_BYTE);
  /* An empty file has HeadCard equal to TailByte and counts as a successful walk of 0 cards. */
  if (position < CARDREF_HEADER_CARD || position >= tail_byte) {
    close(fd);
    return 0;
  }
  for (;;) {
    const unsigned char* at;
    int32_t next;
    uint32_t i;
    if (position < window_start ||
        (off_t)position + card_length > window_start + (off_t)window_length) {
      /* The new window starts at the card itself, so a card that straddled the old end is now
         whole. With 1048576 bytes and 42-byte cards a window holds 24966 cards; the 4 bytes left
         over are read again. */
      const ssize_t n = pread_all(fd, buffer, size, position);
      if (n < 0) {
        error = errno;
        break;
      }
      window_start = position;
      window_length = (size_t)n;
      if (window_length < card_length) break; /* cut off by the end of the file */
    }
    at = buffer + (position - window_start);
    for (i = CARDREF_CARD_HEADER; i < card_length; ++i) {
      /* Unsigned, so it wraps without harm; the factor makes the order of the bytes count. */
      result->body_sum = result->body_sum * 31u + at[i];
    }
    ++result->cards;
    next = get32(at + NXT_INFILE);
    /* Forward only, and nothing at or past TailByte is a card yet. */
    if (next <= position || next >= tail_byte) break;
    /* The position strictly grows and stays below TailByte, so even links that form a loop cannot
       keep the walk going. */
    position = next;
  }
  close(fd);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

/* "message i" in a text field of its own width: cut at the width, padded with
 * NUL, as the program stores what it is given. */
static void put_text(unsigned char* field, long long i) {
  /* Room for "message ", the longest long long and the NUL, so used stays within text. */
  char text[32];
  const int length = snprintf(text, sizeof text, "message %lld", i);
  const size_t used = length < 0 ? 0 : (size_t)length;
  memset(field, 0, CARDREF_MESSAGE_BODY);
  memcpy(field, text, used < CARDREF_MESSAGE_BODY ? used : CARDREF_MESSAGE_BODY);
}

int cardref_generate(const char* path, long long cards, const unsigned char stamp[6], int damaged) {
  /* The last card's end must fit a signed 32-bit position: 51130562 cards end at 2147483625, one
     more would pass 2147483647. */
  const long long limit = (INT32_MAX - CARDREF_HEADER_CARD) / CARDREF_MESSAGE_CARD;
  const size_t per_block = CARDREF_BLOCK / CARDREF_MESSAGE_CARD;
  unsigned char header[CARDREF_HEADER_CARD];
  unsigned char* block;
  long long i = 0;
  int fd, error = 0;

  if (cards < 0 || cards > limit) {
    errno = EFBIG;
    return -1;
  }
  /* Allocated before the open truncates path, so running out of memory leaves an existing file as
     it was. */
  block = (unsigned char*)malloc(per_block * CARDREF_MESSAGE_CARD);
  if (block == NULL) return -1;
  fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    free(block);
    return -1;
  }
  put32(header + HEAD_CARD, CARDREF_HEADER_CARD);
  put32(header + HEAD_BYTE, CARDREF_HEADER_CARD);
  /* For 3 cards TailCard is 21 + 2 * 42 = 105 and TailByte 147; for none both are 21, the form
     cardref_append takes as empty. */
  put32(header + TAIL_CARD,
        cards == 0 ? CARDREF_HEADER_CARD
                   : (int32_t)(CARDREF_HEADER_CARD + (cards - 1) * CARDREF_MESSAGE_CARD));
  put32(header + TAIL_BYTE, (int32_t)(CARDREF_HEADER_CARD + cards * CARDREF_MESSAGE_CARD));
  header[16] = 0;
  put32(header + 17, 0);
  if (pwrite_all(fd, header, sizeof header, 0) != 0) error = errno;

  while (error == 0 && i < cards) {
    size_t used = 0;
    /* Taken before the inner loop moves i on to the next block. */
    const off_t block_start = (off_t)(CARDREF_HEADER_CARD + i * CARDREF_MESSAGE_CARD);
    for (; used < per_block && i < cards; ++used, ++i) {
      unsigned char* card = block + used * CARDREF_MESSAGE_CARD;
      const int32_t position = (int32_t)(CARDREF_HEADER_CARD + i * CARDREF_MESSAGE_CARD);
      const int32_t previous = i == 0 ? 0 : position - CARDREF_MESSAGE_CARD;
      /* Four characters and the literal's own NUL make up the five flag bytes. */
      memcpy(card, "MSG ", 5);
      put32(card + NXT_INFILE, i + 1 == cards ? 0 : position + CARDREF_MESSAGE_CARD);
      put32(card + PRV_INFILE, damaged ? position : previous);
      memcpy(card + CARDREF_DATE_OFFSET, stamp, CARDREF_DATE_SIZE);
      put16(card + BODYSIZE, CARDREF_MESSAGE_BODY);
      put_text(card + CARDREF_CARD_HEADER, i);
    }
    if (pwrite_all(fd, block, used * CARDREF_MESSAGE_CARD, block_start) != 0) error = errno;
  }
  free(block);
  /* close can report a write error that came late; an earlier error takes precedence. A file that
     failed part way is left at path. */
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}
