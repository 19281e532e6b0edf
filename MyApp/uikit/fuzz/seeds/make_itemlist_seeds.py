#!/usr/bin/env python3
"""Writes the seeds of the recent item lists' fuzz target: "Tarvenix.ini"
files as people and other programs leave them."""
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "itemlists")

SEEDS = {
    # UTF-8 labels and paths, a pair beyond the basic plane.
    "utf8.ini": "[Folders]\nNum=3\nItem1=Müller|/home/ann/Müller\nItem2=文档|/srv/文档\nItem3=/srv/\U0001F600\n"
                "[Types]\nItem1=All Files|*.*\n".encode("utf-8"),
    # Written by another program in Latin-1.
    "latin1.ini": b"[Folders]\nNum=2\nItem1=/home/ann/M\xfcller\nItem2=Caf\xe9|/srv/caf\xe9\n",
    # One value longer than the lists keep: 9000 three-byte characters
    # after one ASCII letter, then a pair across the cut.
    "long-line.ini": ("[Folders]\nNum=2\nItem1=a" + "\u20ac" * 9000 + "\nItem2=" + "b" * 8191 + "\U0001F600\n")
                     .encode("utf-8"),
    # Lines without '=' and comments among the items.
    "no-equals.ini": b"[Folders]\nNum=3\nItem1\n; Item2=/commented\nItem2 /no/equals\nItem3=/kept\n",
    # A header without its closing bracket, and one at the very end.
    "open-section.ini": b"[Folders\nItem1=/open\n[Types]\nItem1=T|*.t\n[Folders]\nItem1=/closed\n[Types",
    # NUL bytes inside a value and inside a key.
    "nul.ini": b"[Folders]\nNum=3\nItem1=/a\x00b\nIt\x00em2=/c\nItem3=/d\n",
    # CR LF and lone CR line ends, blank lines after the header, blanks
    # around keys and values.
    "crlf.ini": b"[Types]\r\n\r\n\r\n  Num = 2\r\n  Item1=C++|*.cpp;*.h  \r\n\tItem2 =\t*.txt\r[Folders]\rItem1=/cr\r",
}

os.makedirs(here, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
