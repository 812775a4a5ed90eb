"""Peak memory of `filterhost apply` on small files that declare huge images
(see declared_huge_files.sh): each file is a tiny image the tool wrote, its
header patched to claim a huge size, so that it holds far less data than it
declares; the padded ones are made large enough for what they declare (an
ancillary chunk, comment segments, bytes after the strip) but hold 64 rows
or fewer. Standard library only."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# name: (width, height), as the files of the report that asked for this.
DECLARED = {
    "png": (20000, 20000),
    "jpeg": (30000, 17000),
    "tiff": (30000, 17000),
    "webp": (16383, 16383),
}


def tiny_bmp(path, width=16, height=16):
    stride = (3 * width + 3) & ~3
    header = bytearray(54)
    header[0:2] = b"BM"
    header[2:6] = (54 + stride * height).to_bytes(4, "little")
    header[10:14] = (54).to_bytes(4, "little")
    header[14:18] = (40).to_bytes(4, "little")
    header[18:22] = width.to_bytes(4, "little")
    header[22:26] = height.to_bytes(4, "little")
    header[26:28] = (1).to_bytes(2, "little")
    header[28:30] = (24).to_bytes(2, "little")
    with open(path, "wb") as out:
        out.write(bytes(header) + bytes((i * 7) % 256 for i in range(stride * height)))


def patch_png(data, width, height):
    # IHDR is the first chunk: length, type, width, height, ..., CRC.
    ihdr = bytearray(data[12:29])
    ihdr[4:12] = struct.pack(">II", width, height)
    return data[:12] + bytes(ihdr) + struct.pack(">I", zlib.crc32(bytes(ihdr))) + data[33:]


def patch_jpeg(data, width, height):
    at = 2
    while at + 4 <= len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            return data[:at + 5] + struct.pack(">HH", height, width) + data[at + 9:]
        at += 2 + length
    raise ValueError("no frame header")


def patch_webp(data, width, height):
    # A lossless bitstream: signature byte, then 14 bits each of width - 1
    # and height - 1, the alpha bit and a 3-bit version.
    at = data.index(b"VP8L") + 8
    bits = struct.unpack("<I", data[at + 1:at + 5])[0]
    bits = (bits & ~0x0FFFFFFF) | (width - 1) | ((height - 1) << 14)
    return data[:at + 1] + struct.pack("<I", bits) + data[at + 5:]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def padded_png(width, height, rows=64):
    """Large enough for what it declares, but its image data stops after
    `rows` rows: the rest of the bytes are an ancillary chunk."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    least = (3 * width + 1) * height // 1032
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"juNk", bytes(least + 1000))
            + png_chunk(b"IDAT", zlib.compress(bytes((3 * width + 1) * rows))) + png_chunk(b"IEND", b""))


def padded_jpeg(data, least):
    """Comment segments in front of the frame until the file is `least` bytes."""
    comments = b""
    while len(data) + len(comments) < least:
        comments += b"\xff\xfe" + struct.pack(">H", 65535) + bytes(65533)
    return data[:2] + comments + data[2:]


def make_tiff(width, height, rows=0, padding=0):
    """One deflate-compressed strip of a few hundred zero bytes (or of
    `rows` rows), then `padding` bytes."""
    strip = zlib.compress(bytes(max(600, 3 * width * rows)))
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, None), (259, 3, 1, 8),
               (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, height),
               (279, 4, 1, len(strip)), (284, 3, 1, 1)]
    ifd_at = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at = ifd_at + ifd_size
    strip_at = bits_at + 6
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        if tag == 273:
            value = strip_at
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + strip + bytes(padding)
    return bytes(out)


def make_files(filterhost, directory):
    bmp = os.path.join(directory, "tiny.bmp")
    tiny_bmp(bmp)
    files = {}
    for name, extension, patch in (("png", "png", patch_png), ("jpeg", "jpg", patch_jpeg),
                                   ("webp", "webp", patch_webp)):
        tiny = os.path.join(directory, "tiny." + extension)
        subprocess.run([filterhost, "apply", bmp, "-o", tiny], check=True, stdout=subprocess.DEVNULL)
        with open(tiny, "rb") as f:
            data = patch(f.read(), *DECLARED[name])
        files[name] = os.path.join(directory, "huge." + extension)
        with open(files[name], "wb") as f:
            f.write(data)
    files["tiff"] = os.path.join(directory, "huge.tif")
    with open(files["tiff"], "wb") as f:
        f.write(make_tiff(*DECLARED["tiff"]))
    # Large enough to pass the refusal, yet holding 64 rows.
    width, height = DECLARED["png"]
    files["png, padded"] = os.path.join(directory, "padded.png")
    with open(files["png, padded"], "wb") as f:
        f.write(padded_png(width, height))
    width, height = DECLARED["tiff"]
    files["tiff, padded"] = os.path.join(directory, "padded.tif")
    with open(files["tiff, padded"], "wb") as f:
        f.write(make_tiff(width, height, rows=64, padding=3 * width * height // 1032))
    with open(files["jpeg"], "rb") as f:
        huge = f.read()
    files["jpeg, padded"] = os.path.join(directory, "padded.jpg")
    with open(files["jpeg, padded"], "wb") as f:
        f.write(padded_jpeg(huge, 6 * 1000 * 1000))
    return files


def peak_kib(command):
    with tempfile.NamedTemporaryFile("r") as report:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return int(report.read().split()[-1]), done.returncode, done.stderr.strip().splitlines()


def main():
    filterhost = sys.argv[1]
    module = sys.argv[2:3]
    with tempfile.TemporaryDirectory() as directory:
        files = make_files(filterhost, directory)
        print(f"{'file':12} {'declared':>13} {'file bytes':>10} {'peak MiB':>9}  exit  message")
        for name, path in files.items():
            width, height = DECLARED[name.split(",")[0]]
            command = [filterhost, "apply"] + (["-m", module[0]] if module else [])
            kib, code, err = peak_kib(command + [path, "-o", os.path.join(directory, "out.png")])
            message = err[-1] if err else ""
            print(f"{name:12} {f'{width}x{height}':>13} {os.path.getsize(path):10} {kib / 1024:9.1f}"
                  f"  {code:4}  {message}")


if __name__ == "__main__":
    main()
