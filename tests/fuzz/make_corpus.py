#!/usr/bin/env python3
"""Writes the seed corpus of the card file fuzzer into corpus/ beside this script.

An input is a record per file, each a 16-bit little-endian length and the
bytes: the room file "room" first, then "m0" to "m3". A length of 0xFFFF
leaves a file out; records missing at the end leave their files out too.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
LEFT_OUT = None
STAMP = bytes.fromhex("67be4d039a24")  # 7 March 1995, 14:05:09.37


def header_card(head_card, tail_card, tail_byte, head_byte=21):
    return struct.pack("<iiiiBi", head_card, head_byte, tail_card, tail_byte, 0, 0)


def card_header(flag, nxt, prv, bodysize):
    return flag + struct.pack("<ii", nxt, prv) + STAMP + struct.pack("<H", bodysize)


def fixed(text, width):
    return text.encode()[:width].ljust(width, b"\0")


def message(nxt, prv, text):
    return card_header(b"MSG \0", nxt, prv, 21) + fixed(text, 21)


def room(nxt, prv, name, message_file):
    body = fixed(name, 20) + fixed(message_file, 65) + struct.pack("<ii", 0, 0) + bytes(84)
    return card_header(bytes(5), nxt, prv, 177) + body


def chain(make, items):
    """A sound card file of the cards that make builds from items."""
    size = 198 if make is room else 42
    cards = b""
    for i, item in enumerate(items):
        pos = 21 + i * size
        nxt = pos + size if i + 1 < len(items) else 0
        prv = pos - size if i > 0 else 0
        cards += make(nxt, prv, *item)
    tail_card = 21 + (len(items) - 1) * size if items else 21
    return header_card(21, tail_card, 21 + len(cards)) + cards


def fuzz_input(*files):
    data = b""
    for contents in files:
        if contents is LEFT_OUT:
            data += struct.pack("<H", 0xFFFF)
        else:
            data += struct.pack("<H", len(contents)) + contents
    return data


def seeds():
    rooms = chain(room, [("hall", "m0"), ("den", "m1"), ("attic", "m2")])
    msgs = [chain(message, [(f"{r}-{m}",) for m in range(1, 4)]) for r in ("hall", "den", "attic")]
    yield "sound_three_rooms", fuzz_input(rooms, *msgs, header_card(21, 21, 21))

    yield "empty_card_file", fuzz_input(header_card(21, 21, 21))

    # A room that is its own next card and its own message file, and a
    # message that links to itself.
    self_room = header_card(21, 21, 219) + room(21, 0, "loop", "room")
    self_msg = header_card(21, 21, 63) + message(21, 21, "again")
    yield "self_linked", fuzz_input(self_room, self_msg)

    # Two rooms, the second linking back to the first; one names m3.
    back = header_card(21, 219, 417) + room(219, 0, "front", "m3") + room(21, 21, "back", "m1")
    yield "backward_link", fuzz_input(back, LEFT_OUT, chain(message, [("x",)]), LEFT_OUT,
                                      chain(message, [("y",), ("z",)]))

    # A cut-off append past TailByte, a header card claiming more than the
    # file holds, and a plain text file.
    cut = chain(room, [("cut", "m2")]) + b"\xee" * 50
    claims = header_card(21, 21, 105) + message(0, 0, "short")
    yield "damaged_files", fuzz_input(cut, b"just a line of text\n", LEFT_OUT, claims,
                                      bytes(10))

    # Positions at the very top: an append to a missing file afterwards
    # works with the fields this one left.
    yield "largest_positions", fuzz_input(header_card(21, 0x7FFFFFFE, 0x7FFFFFFF))

    noise = random.Random(20240501)
    yield "garbage", bytes(noise.randrange(256) for _ in range(400))


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(corpus, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
