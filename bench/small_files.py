"""Small files like those of DOS-era floppies (text, tables of records,
binary records with zeroed fields), seeded, so that every run makes the same
ones, for the benchmarks that restore whole collections.

  small_files.py ROOT COUNT MAX_SIZE [--seed N] [--disks N] [--depth N] [--notes DIR]

COUNT files of 100 bytes to MAX_SIZE (log-uniform sizes) under ROOT, in
--disks folders DISKnn, each file --depth levels of SUBn folders deeper at
the most (none by default). With --notes, one text file NOTEnnnn.TXT for
every ten files goes into the same folder under DIR, and each folder is made
there too: the files a walk finds that are not packed.
"""
import argparse, math, os, random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("count", type=int)
parser.add_argument("max_size", type=int)
parser.add_argument("--seed", type=int, default=1987)
parser.add_argument("--disks", type=int, default=10)
parser.add_argument("--depth", type=int, default=0)
parser.add_argument("--notes")
args = parser.parse_args()
rng = random.Random(args.seed)
words = ("the file disk copy drive menu setup print read write data record index help "
         "config system memory error table page line text user name date time").split()
def text(n):
    out, length = [], 0
    while length < n:
        out.append(" ".join(rng.choices(words, k=rng.randint(3, 12))) + ".\r\n")
        length += len(out[-1])
    return "".join(out).encode()[:n]
def records(n):
    rec = rng.randbytes(rng.randint(8, 64))
    out = bytearray()
    while len(out) < n:
        out += rec[:4] + len(out).to_bytes(4, "little") + rec[8:]
    return bytes(out[:n])
def binary(n):
    out = bytearray(rng.randbytes(n))
    for i in range(0, n, 16):  # zeroed fields between the values
        if rng.random() < 0.6:
            out[i:i + 16] = bytes(len(out[i:i + 16]))
    return bytes(out)
for i in range(args.count):
    size = int(math.exp(rng.uniform(math.log(100), math.log(args.max_size))))
    kind = rng.choice([text, text, records, binary])
    # No draw for the depth without --depth: the same files as before it was there.
    subs = [f"SUB{rng.randint(0, 3)}" for _ in range(rng.randint(0, args.depth))] if args.depth else []
    folder = os.path.join(f"DISK{i % args.disks:02d}", *subs)
    os.makedirs(os.path.join(args.root, folder), exist_ok=True)
    with open(os.path.join(args.root, folder, f"F{i:05d}.{kind.__name__[:3].upper()}"), "wb") as f:
        f.write(kind(size))
    if args.notes:
        os.makedirs(os.path.join(args.notes, folder), exist_ok=True)
        if i % 10 == 0:
            with open(os.path.join(args.notes, folder, f"NOTE{i:04d}.TXT"), "wb") as f:
                f.write(text(rng.randint(50, 3000)))
