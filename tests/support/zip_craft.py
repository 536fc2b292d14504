# Makes zip archives that ordinary tools will not make, for the unzip
# engine's tests.  Usage: python3 zip_craft.py KIND OUT [ARGS...]
#
#   names OUT NAME...        one small stored entry per (hostile) name
#   link OUT NAME TARGET     a Unix symbolic-link entry, then "after.txt"
#   links OUT ENTRY...       in order: "NAME->TARGET" a Unix symbolic link,
#                            anything else a file holding "hostile:NAME"
#   patch OUT INDEX FIELD VALUE
#                            patches a central-record field of entry INDEX
#                            (and the local header's copy where there is one):
#                            needed, method, crc, size
#   zip64big OUT             one entry declaring 5 GiB through zip64 fields
#   many OUT COUNT           COUNT empty entries (zip64 end record past 65,535)
#   bomb OUT                 10 MB of zeros deflated, declared as 1000 bytes
#   modes OUT                Unix entries with modes 0755, 0640, 04755
#   packed OUT METHOD TOOL FILE...
#                            one entry per FILE whose data is `TOOL -c FILE`
#                            (zstd, xz), stored under METHOD with the CRC and
#                            size of FILE: for methods no writer here makes
#   lzmadict OUT DICT [SIZE] one LZMA entry (python's writer) whose stated
#                            dictionary becomes DICT and, given SIZE, whose
#                            stated size becomes SIZE
#   ae2 OUT                  turns AE-1 entries into AE-2 ones (CRC 0)
#   flip OUT INDEX OFFSET    flips a byte of entry INDEX's packed data
#   word OUT INDEX VALUE     sets the first two bytes of entry INDEX's packed
#                            data (a PPMd entry's parameters) to VALUE
#   legacy OUT CODEC NAME... one stored entry per name, its bytes in CODEC
#                            (cp866, cp932...) and no UTF-8 flag
#   unicodepath OUT          a CP437 name with two Unicode path fields, the
#                            first belonging to another name
#   zip64sizes OUT           zip64 field with the sizes only (offset in 32 bits)
#   wrapped OUT              4 GiB + 1,000 zeros deflated, its size cut to
#                            32 bits and no zip64; then "after.txt"
#   mixed OUT COUNT          COUNT entries of a usual archive, in three folders
#                            (folder entries first): small text deflated,
#                            every 7th 70 KB of random bytes, every 13th
#                            stored, entry 5 300 KB of text; and "dup.txt"
#                            twice (at COUNT/4 and 3*COUNT/4, different data)
import struct
import subprocess
import sys
import zipfile
import zlib


def central_offsets(data):
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    if count == 0xFFFF or offset == 0xFFFFFFFF:
        loc = data.rfind(b"PK\x06\x07")
        z64 = struct.unpack_from("<Q", data, loc + 8)[0]
        count, size, offset = struct.unpack_from("<QQQ", data, z64 + 32)
    out = []
    pos = offset
    for _ in range(count):
        out.append(pos)
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + n + e + c
    return out


def patch(path, index, field, value):
    data = bytearray(open(path, "rb").read())
    cen = central_offsets(bytes(data))[index]
    local = struct.unpack_from("<I", data, cen + 42)[0]
    # (central offset, local offset or None, format)
    fields = {"needed": (6, 4, "<H"), "method": (10, 8, "<H"), "crc": (16, 14, "<I"),
              "size": (24, 22, "<I")}
    c, l, fmt = fields[field]
    struct.pack_into(fmt, data, cen + c, value)
    if l is not None:
        struct.pack_into(fmt, data, local + l, value)
    open(path, "wb").write(data)


def names(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for n in entries:
            z.writestr(zipfile.ZipInfo(n), b"hostile:" + n.encode())


def link(path, name, target):
    with zipfile.ZipFile(path, "w") as z:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = (0o120777 << 16)
        z.writestr(info, target.encode())
        z.writestr("after.txt", b"after")


def links(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for entry in entries:
            if "->" in entry:
                name, target = entry.split("->", 1)
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
                z.writestr(info, target.encode())
            else:
                z.writestr(zipfile.ZipInfo(entry), b"hostile:" + entry.encode())


def modes(path):
    with zipfile.ZipFile(path, "w") as z:
        for name, mode in (("exec.sh", 0o755), ("private.txt", 0o640), ("suid", 0o4755)):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = ((0o100000 | mode) << 16)
            z.writestr(info, b"#!/bin/sh\n")


def zip64big(path):
    name = b"big.bin"
    big = 5 * 1024 ** 3
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 0, 0, 0, 0x21, 0,
                        0xFFFFFFFF, 0xFFFFFFFF, len(name), 20)
    local += name + struct.pack("<HHQQ", 1, 16, big, big)
    extra = struct.pack("<HHQQ", 1, 16, big, big)
    cen = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, 45, 0, 0, 0, 0x21, 0x12345678,
                      0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0)
    cen += name + extra
    cdoff = len(local)
    z64off = cdoff + len(cen)
    z64 = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, 1, 1, len(cen), cdoff)
    loc = struct.pack("<IIQI", 0x07064b50, 0, z64off, 1)
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(path, "wb").write(local + cen + z64 + loc + end)


def many(path, count):
    with zipfile.ZipFile(path, "w", allowZip64=True) as z:
        for i in range(count):
            z.writestr("e%06d" % i, b"")


def bomb(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("bomb.bin", b"\0" * (10 * 1024 * 1024))
    patch(path, 0, "size", 1000)


def packed(path, method, tool, files):
    body = b""
    central = b""
    for f in files:
        raw = open(f, "rb").read()
        data = subprocess.run([tool, "-c", f], check=True, capture_output=True).stdout
        crc = zlib.crc32(raw)
        name = f.rsplit("/", 1)[-1].encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034b50, 63, 0, method, 0, 0x21, crc,
                            len(data), len(raw), len(name), 0) + name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 63, 63, 0, method, 0, 0x21,
                               crc, len(data), len(raw), len(name), 0, 0, 0, 0, 0, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(files), len(files), len(central),
                      len(body), 0)
    open(path, "wb").write(body + central + end)


def entry_data(data, index):
    cen = central_offsets(bytes(data))[index]
    local = struct.unpack_from("<I", data, cen + 42)[0]
    n, e = struct.unpack_from("<HH", data, local + 26)
    return cen, local, local + 30 + n + e


def lzmadict(path, dictionary, size):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_LZMA) as z:
        z.writestr("dict.txt", b"dictionary " * 5000)
    data = bytearray(open(path, "rb").read())
    _, _, start = entry_data(data, 0)
    struct.pack_into("<I", data, start + 5, dictionary)  # after version, props size, lc/lp/pb
    open(path, "wb").write(data)
    if size is not None:
        patch(path, 0, "size", size)


def extra_blocks(data, at, length):
    i = at
    while i + 4 <= at + length:
        ident, size = struct.unpack_from("<HH", data, i)
        yield ident, i + 4
        i += 4 + size


def ae2(path):
    data = bytearray(open(path, "rb").read())
    for index in range(len(central_offsets(bytes(data)))):
        cen, local, _ = entry_data(data, index)
        for hdr, at in ((cen, cen + 46 + struct.unpack_from("<H", data, cen + 28)[0]),
                        (local, local + 30 + struct.unpack_from("<H", data, local + 26)[0])):
            length = struct.unpack_from("<H", data, hdr + (30 if hdr == cen else 28))[0]
            for ident, d in extra_blocks(data, at, length):
                if ident == 0x9901:
                    struct.pack_into("<H", data, d, 2)
        struct.pack_into("<I", data, cen + 16, 0)
        struct.pack_into("<I", data, local + 14, 0)
    open(path, "wb").write(data)


def flip(path, index, offset):
    data = bytearray(open(path, "rb").read())
    _, _, start = entry_data(data, index)
    data[start + offset] ^= 0x55
    open(path, "wb").write(data)


def word(path, index, value):
    data = bytearray(open(path, "rb").read())
    _, _, start = entry_data(data, index)
    struct.pack_into("<H", data, start, value)
    open(path, "wb").write(data)


def raw_zip(path, entries):
    """entries: (name bytes, data, flags, central extra, local extra,
    32-bit sizes or None for the real ones); stored, CRC of the data."""
    body = b""
    cen = b""
    for name, data, flags, cextra, lextra, sizes in entries:
        crc = zlib.crc32(data)
        packed, size = sizes if sizes else (len(data), len(data))
        needed = 45 if sizes else 20
        off = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034b50, needed, flags, 0, 0, 0x21, crc,
                            packed, size, len(name), len(lextra)) + name + lextra + data
        cen += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, needed, flags, 0, 0, 0x21,
                           crc, packed, size, len(name), len(cextra), 0, 0, 0, 0, off)
        cen += name + cextra
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(cen),
                      len(body), 0)
    open(path, "wb").write(body + cen + end)


def legacy(path, codec, names):
    raw_zip(path, [(n.encode(codec), b"legacy:" + n.encode(), 0, b"", b"", None)
                   for n in names])


def unicode_field(raw, name):
    data = struct.pack("<BI", 1, zlib.crc32(raw)) + name.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data


def unicodepath(path):
    raw = "na\xefve.txt".encode("cp437")
    other = unicode_field(b"other.txt", "wrong.txt")
    right = unicode_field(raw, "na\u00efve-\u4e16.txt")
    raw_zip(path, [(raw, b"both", 0, other + right, other + right, None)])


def zip64sizes(path):
    data = b"zip64 sizes, 32-bit offset"
    extra = struct.pack("<HHQQ", 1, 16, len(data), len(data))
    raw_zip(path, [(b"first.txt", b"first", 0, b"", b"", None),
                   (b"z64.txt", data, 0, extra, extra, (0xFFFFFFFF, 0xFFFFFFFF))])


def mixed(path, count):
    import random
    rnd = random.Random(count)
    text = b"".join(b"line %d of some text that compresses\n" % i for i in range(10000))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for d in range(3):
            z.writestr(zipfile.ZipInfo("d%d/" % d), b"")
        for i in range(count):
            if i in (count // 4, 3 * count // 4):
                z.writestr("dup.txt", b"dup written at %d\n" % i)
            if i == 5:
                data = text[:300000]
            elif i % 7 == 3:
                data = rnd.randbytes(70000)
            else:
                start = rnd.randrange(0, 100000)
                data = text[start:start + rnd.randrange(1, 3000)]
            kind = zipfile.ZIP_STORED if i % 13 == 0 else zipfile.ZIP_DEFLATED
            z.writestr("d%d/f%03d.txt" % (i % 3, i), data, compress_type=kind)


def wrapped(path):
    big = 4 * 1024 ** 3 + 1000
    # One fully flushed block of zeros repeated: a valid deflate stream made
    # without compressing 4 GiB.
    chunk = b"\0" * (1 << 24)
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    comp.compress(b"")
    block = comp.compress(chunk) + comp.flush(zlib.Z_FULL_FLUSH)
    count = big // len(chunk)
    tail = big - count * len(chunk)
    data = block * count + comp.compress(b"\0" * tail) + comp.flush()
    crc = 0
    for _ in range(count):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(b"\0" * tail, crc)
    m32 = 0xFFFFFFFF
    with open(path, "wb") as f:
        cen = b""
        off = 0

        def put(name, method, crc, packed, size, payload):
            nonlocal cen, off
            hdr = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, method, 0, 0x21, crc,
                              packed & m32, size & m32, len(name), 0) + name
            f.write(hdr)
            f.write(payload)
            length = len(payload)
            cen += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, method, 0, 0x21,
                               crc, packed & m32, size & m32, len(name), 0, 0, 0, 0, 0, off) + name
            off += len(hdr) + length

        put(b"zeros.bin", 8, crc, len(data), big, data)
        put(b"after.txt", 0, zlib.crc32(b"after"), 5, 5, b"after")
        f.write(cen)
        f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 2, 2, len(cen), off & m32, 0))


kind, out = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
if kind == "names":
    names(out, args)
elif kind == "link":
    link(out, args[0], args[1])
elif kind == "links":
    links(out, args)
elif kind == "patch":
    patch(out, int(args[0]), args[1], int(args[2], 0))
elif kind == "zip64big":
    zip64big(out)
elif kind == "many":
    many(out, int(args[0]))
elif kind == "bomb":
    bomb(out)
elif kind == "modes":
    modes(out)
elif kind == "packed":
    packed(out, int(args[0]), args[1], args[2:])
elif kind == "lzmadict":
    lzmadict(out, int(args[0], 0), int(args[1], 0) if len(args) > 1 else None)
elif kind == "ae2":
    ae2(out)
elif kind == "flip":
    flip(out, int(args[0]), int(args[1]))
elif kind == "word":
    word(out, int(args[0]), int(args[1], 0))
elif kind == "legacy":
    legacy(out, args[0], args[1:])
elif kind == "unicodepath":
    unicodepath(out)
elif kind == "zip64sizes":
    zip64sizes(out)
elif kind == "wrapped":
    wrapped(out)
elif kind == "mixed":
    mixed(out, int(args[0]))
else:
    sys.exit("unknown kind " + kind)
