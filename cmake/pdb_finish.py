"""Makes a linked PE image and its PDB the same bytes for the same objects.

Usage: pdb_finish.py IMAGE PDB BUILD

The linker gives the CodeView entry of IMAGE's debug directory and the info
stream of PDB a random GUID, the PDB a signature of the link's time, and
names in the PDB the objects and libraries, the folder it ran in and the PDB
itself by their absolute paths. This names those under the folder BUILD
relative to it (BUILD itself as '.'), writes in place of the GUID, into both
files, the first bytes of the SHA-256 of IMAGE with that GUID and its PE
checksum zeroed, and of the signature the bytes that follow, sets IMAGE's PE
checksum anew, and lays the PDB out anew.
"""

import hashlib
import os
import struct
import sys

PE_SIGNATURE = b"PE\0\0"
PE_HEADER_OFFSET = 0x3C
COFF_HEADER_SIZE = 20
SECTION_HEADER_SIZE = 40
# Each magic of the optional header, with the offset of its data directories.
DATA_DIRECTORIES = {0x10B: 96, 0x20B: 112}
CHECKSUM_OFFSET = 64  # in the optional header
DEBUG_DIRECTORY = 6
DEBUG_ENTRY_SIZE = 28
CODEVIEW = 2
RSDS = b"RSDS"
GUID_SIZE = 16
SIGNATURE_SIZE = 4

MSF_MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
FREE_BLOCK_MAPS = (1, 2)  # blocks of each interval of block-size blocks
FIRST_DATA_BLOCK = 3
EMPTY_STREAM = 0xFFFFFFFF
PDB_INFO_STREAM = 1
INFO_SIGNATURE_OFFSET = 4
INFO_GUID_OFFSET = 12
DBI_STREAM = 3
DBI_HEADER_SIZE = 64
DBI_MODULE_INFO_SIZE = 24  # offset in the DBI header
MODULE_HEADER_SIZE = 64
MODULE_STREAM = 34  # offset in a module's record
MODULE_SYMBOL_SIZE = 36
LINKER_MODULE = b"* Linker *"
S_ENVBLOCK = 0x113D
RECORD_ALIGNMENT = 4


def optional_header(image):
    """Returns the file offset of the optional header and of its data directories."""
    pe = struct.unpack_from("<I", image, PE_HEADER_OFFSET)[0]
    if image[pe : pe + len(PE_SIGNATURE)] != PE_SIGNATURE:
        raise ValueError("not a PE image")
    header = pe + len(PE_SIGNATURE) + COFF_HEADER_SIZE
    magic = struct.unpack_from("<H", image, header)[0]
    if magic not in DATA_DIRECTORIES:
        raise ValueError(f"unknown optional header magic {magic:#x}")
    return header, header + DATA_DIRECTORIES[magic]


def sections(image):
    """Returns (virtual size, virtual address, raw size, raw offset) of each section."""
    pe = struct.unpack_from("<I", image, PE_HEADER_OFFSET)[0]
    count, _, _, _, optional_size = struct.unpack_from("<HIIIH", image, pe + 6)
    table = pe + len(PE_SIGNATURE) + COFF_HEADER_SIZE + optional_size
    headers = range(table, table + SECTION_HEADER_SIZE * count, SECTION_HEADER_SIZE)
    return [struct.unpack_from("<IIII", image, header + 8) for header in headers]


def file_offset(image, rva):
    """Returns the file offset of the relative virtual address rva."""
    for size, address, raw_size, raw_offset in sections(image):
        if address <= rva < address + max(size, raw_size):
            return raw_offset + rva - address
    raise ValueError(f"address {rva:#x} is in no section")


def codeview_guid_offset(image):
    """Returns the file offset of the GUID of the image's CodeView RSDS entry."""
    _, directories = optional_header(image)
    rva, size = struct.unpack_from("<II", image, directories + 8 * DEBUG_DIRECTORY)
    start = file_offset(image, rva)
    for entry in range(start, start + size - DEBUG_ENTRY_SIZE + 1, DEBUG_ENTRY_SIZE):
        kind, data_size, _, data = struct.unpack_from("<IIII", image, entry + 12)
        is_rsds = image[data : data + len(RSDS)] == RSDS
        if kind == CODEVIEW and data_size >= len(RSDS) + GUID_SIZE and is_rsds:
            return data + len(RSDS)
    raise ValueError("the image has no CodeView RSDS entry")


def pe_checksum(image, checksum_offset):
    """Returns the PE checksum of image, whose checksum field is at checksum_offset."""
    data = image[:checksum_offset] + bytes(4) + image[checksum_offset + 4 :]
    data += bytes(len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16) + len(image)) & 0xFFFFFFFF


def identity(image, guid_offset, checksum_offset):
    """Returns the GUID and the PDB signature that follow from image."""
    hashed = bytearray(image)
    hashed[guid_offset : guid_offset + GUID_SIZE] = bytes(GUID_SIZE)
    hashed[checksum_offset : checksum_offset + 4] = bytes(4)
    digest = hashlib.sha256(hashed).digest()
    return digest[:GUID_SIZE], digest[GUID_SIZE : GUID_SIZE + SIGNATURE_SIZE]


def blocks_for(size, block_size):
    """Returns the number of blocks that size bytes take."""
    return -(-size // block_size)


def read_msf(pdb):
    """Returns the block size and the streams of the MSF file pdb."""
    if pdb[: len(MSF_MAGIC)] != MSF_MAGIC:
        raise ValueError("not an MSF 7.00 file")
    superblock = struct.unpack_from("<IIIIII", pdb, len(MSF_MAGIC))
    block_size, _, _, directory_size, _, block_map = superblock

    def read(blocks, size):
        return b"".join(pdb[b * block_size : (b + 1) * block_size] for b in blocks)[:size]

    count = blocks_for(directory_size, block_size)
    directory = read(struct.unpack_from(f"<{count}I", pdb, block_map * block_size), directory_size)
    streams = []
    count = struct.unpack_from("<I", directory)[0]
    offset = 4 + 4 * count
    for size in struct.unpack_from(f"<{count}I", directory, 4):
        size = 0 if size == EMPTY_STREAM else size
        blocks = struct.unpack_from(f"<{blocks_for(size, block_size)}I", directory, offset)
        offset += 4 * len(blocks)
        streams.append(read(blocks, size))
    return block_size, streams


def write_msf(block_size, streams):
    """Returns the MSF file of the streams, each in blocks of its own in their
    order after the superblock and the free block maps, then the directory
    and the block that lists the directory's blocks."""
    blocks = [bytes(block_size)] * FIRST_DATA_BLOCK

    def place(data):
        placed = []
        for start in range(0, len(data), block_size):
            # The free block maps take the same blocks of each interval.
            while len(blocks) % block_size in FREE_BLOCK_MAPS:
                blocks.append(bytes(block_size))
            placed.append(len(blocks))
            blocks.append(data[start : start + block_size].ljust(block_size, b"\0"))
        return placed

    lists = [place(stream) for stream in streams]
    directory = struct.pack(f"<{len(streams) + 1}I", len(streams), *map(len, streams))
    directory += b"".join(struct.pack(f"<{len(placed)}I", *placed) for placed in lists)
    directory_blocks = place(directory)
    block_map = place(struct.pack(f"<{len(directory_blocks)}I", *directory_blocks))
    if len(block_map) != 1:
        raise ValueError("the stream directory takes more blocks than one block lists")
    # Both maps: a bit for each block, set for a free one, which only the
    # blocks past the end are; the map's bytes are those of its blocks, one
    # in each interval, in order.
    count = len(blocks)
    free = bytearray(b"\xff" * (blocks_for(count, block_size) * block_size))
    for block in range(count):
        free[block // 8] &= ~(1 << block % 8) & 0xFF
    for first in range(0, count, block_size):
        for map_block in FREE_BLOCK_MAPS:
            if first + map_block < count:
                blocks[first + map_block] = bytes(free[first : first + block_size])
    superblock = (block_size, FREE_BLOCK_MAPS[0], count, len(directory), 0, block_map[0])
    blocks[0] = (MSF_MAGIC + struct.pack("<IIIIII", *superblock)).ljust(block_size, b"\0")
    return b"".join(blocks)


def relative(path, build):
    """Returns path, when it lies under the folder build, relative to it,
    build itself as '.'."""
    if path == build:
        return b"."
    return path[len(build) + 1 :] if path.startswith(build + b"/") else path


def aligned(record):
    """Returns record with zeros after it up to the alignment of records."""
    return record + bytes(-len(record) % RECORD_ALIGNMENT)


def relative_modules(dbi, build):
    """Returns the DBI stream dbi with the name and the object file of each
    module relative to build, and the offset of the linker's own module's
    record in it."""
    end = DBI_HEADER_SIZE + struct.unpack_from("<i", dbi, DBI_MODULE_INFO_SIZE)[0]
    offset = DBI_HEADER_SIZE
    records = b""
    linker = None
    while offset < end:
        names = offset + MODULE_HEADER_SIZE
        first = dbi.index(b"\0", names)
        second = dbi.index(b"\0", first + 1)
        module = dbi[names:first]
        if module == LINKER_MODULE:
            linker = DBI_HEADER_SIZE + len(records)
        obj = dbi[first + 1 : second]
        records += aligned(
            dbi[offset:names] + relative(module, build) + b"\0" + relative(obj, build) + b"\0"
        )
        offset = second + 1 + -(second + 1) % RECORD_ALIGNMENT
    if linker is None:
        raise ValueError("the PDB has no module of the linker")
    dbi = bytearray(dbi[:DBI_HEADER_SIZE] + records + dbi[end:])
    struct.pack_into("<i", dbi, DBI_MODULE_INFO_SIZE, len(records))
    return dbi, linker


def relative_environment(symbols, build):
    """Returns the symbols of a module (its signature, then its records) with
    the values of its environment block relative to build."""
    out = symbols[:4]
    offset = 4
    while offset < len(symbols):
        length, kind = struct.unpack_from("<HH", symbols, offset)
        record = symbols[offset : offset + 2 + length]
        if kind == S_ENVBLOCK:
            # Flags, then pairs of a name and a value, to an empty name.
            strings = record[5:].split(b"\0")
            pairs = b""
            for index in range(0, len(strings) - 1, 2):
                if not strings[index]:
                    break
                pairs += strings[index] + b"\0" + relative(strings[index + 1], build) + b"\0"
            body = record[2:5] + pairs + b"\0"
            record = aligned(struct.pack("<H", 0) + body)
            record = struct.pack("<H", len(record) - 2) + record[2:]
        out += record
        offset += 2 + length
    return out


def relative_pdb(streams, build):
    """Names the files under the folder build in the PDB streams relative to it."""
    dbi, linker = relative_modules(streams[DBI_STREAM], build)
    streams[DBI_STREAM] = dbi
    index = struct.unpack_from("<H", dbi, linker + MODULE_STREAM)[0]
    symbol_size = struct.unpack_from("<I", dbi, linker + MODULE_SYMBOL_SIZE)[0]
    module = streams[index]
    symbols = relative_environment(module[:symbol_size], build)
    streams[index] = symbols + module[symbol_size:]
    struct.pack_into("<I", dbi, linker + MODULE_SYMBOL_SIZE, len(symbols))


def main(image_path, pdb_path, build):
    with open(image_path, "rb") as file:
        image = bytearray(file.read())
    with open(pdb_path, "rb") as file:
        block_size, streams = read_msf(file.read())
    guid_offset = codeview_guid_offset(image)
    checksum_offset = optional_header(image)[0] + CHECKSUM_OFFSET
    info = bytearray(streams[PDB_INFO_STREAM])
    linked_guid = image[guid_offset : guid_offset + GUID_SIZE]
    if info[INFO_GUID_OFFSET : INFO_GUID_OFFSET + GUID_SIZE] != linked_guid:
        raise ValueError(f"{pdb_path} is not the PDB of {image_path}")
    guid, signature = identity(image, guid_offset, checksum_offset)
    image[guid_offset : guid_offset + GUID_SIZE] = guid
    struct.pack_into("<I", image, checksum_offset, pe_checksum(image, checksum_offset))
    info[INFO_SIGNATURE_OFFSET : INFO_SIGNATURE_OFFSET + SIGNATURE_SIZE] = signature
    info[INFO_GUID_OFFSET : INFO_GUID_OFFSET + GUID_SIZE] = guid
    streams[PDB_INFO_STREAM] = bytes(info)
    relative_pdb(streams, os.fsencode(build))
    with open(image_path, "wb") as file:
        file.write(image)
    with open(pdb_path, "wb") as file:
        file.write(write_msf(block_size, streams))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
