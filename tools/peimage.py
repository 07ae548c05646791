"""Reads what a release needs to know about a PE image: machine, subsystem, sections (with the
long names the COFF string table holds), the header checksum as Windows computes it, and the
version resource (the fixed file version and each string table's ProductVersion).

Only the standard library is used; nothing is executed. A malformed file raises PeError.
"""
import struct

MACHINES = {0x014C: "x86", 0x8664: "x64"}
SUBSYSTEMS = {1: "native", 2: "windows", 3: "console"}
RT_VERSION = 16
RESOURCE_DIRECTORY = 2


class PeError(ValueError):
    pass


class PeImage:
    def __init__(self, data):
        self.data = bytes(data)
        if self.data[:2] != b"MZ" or len(self.data) < 0x40:
            raise PeError("no MZ header")
        self.pe_offset = self._u32(0x3C)
        if self.data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = self.pe_offset + 4
        (machine, section_count, _, symbol_table, symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", self.data, coff)
        self.machine = MACHINES.get(machine, f"0x{machine:04x}")
        optional = coff + 20
        magic = self._u16(optional)
        if magic not in (0x10B, 0x20B):
            raise PeError(f"unknown optional header magic 0x{magic:x}")
        self.checksum_offset = optional + 64
        self.stored_checksum = self._u32(self.checksum_offset)
        self.subsystem = SUBSYSTEMS.get(self._u16(optional + 68), str(self._u16(optional + 68)))
        directories = optional + (96 if magic == 0x10B else 112)
        directory_count = self._u32(directories - 4)
        self.resource_rva = self._u32(directories + 8 * RESOURCE_DIRECTORY) \
            if directory_count > RESOURCE_DIRECTORY else 0
        strings = symbol_table + 18 * symbol_count if symbol_table else 0
        self.sections = []
        for i in range(section_count):
            entry = optional + optional_size + 40 * i
            raw_name = self.data[entry:entry + 8].rstrip(b"\0").decode("latin-1")
            if raw_name.startswith("/") and strings:
                start = strings + int(raw_name[1:])
                raw_name = self.data[start:self.data.index(b"\0", start)].decode("latin-1")
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, entry + 8)
            self.sections.append((raw_name, rva, virtual_size, raw_offset, raw_size))

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def _u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def _u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    # ---- sections and checksum ------------------------------------------------------------
    @property
    def debug_sections(self):
        return [name for name, *_ in self.sections if name.startswith((".debug", ".zdebug", ".stab"))]

    def computed_checksum(self):
        """The header checksum Windows' loader checks for drivers: the 16-bit one's-complement
        sum of the file with the checksum field taken as zero, plus the file's length."""
        data = bytearray(self.data)
        data[self.checksum_offset:self.checksum_offset + 4] = b"\0\0\0\0"
        if len(data) % 2:
            data.append(0)
        total = sum(struct.unpack(f"<{len(data) // 2}H", data))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return (total + len(self.data)) & 0xFFFFFFFF

    @property
    def checksum_valid(self):
        return self.stored_checksum != 0 and self.stored_checksum == self.computed_checksum()

    # ---- version resource -----------------------------------------------------------------
    def _offset_of_rva(self, rva):
        for _, start, virtual_size, raw_offset, raw_size in self.sections:
            if start <= rva < start + max(virtual_size, raw_size):
                return raw_offset + rva - start
        raise PeError(f"RVA 0x{rva:x} lies in no section")

    def _version_block(self):
        if not self.resource_rva:
            return None
        root = self._offset_of_rva(self.resource_rva)

        def first_entry(directory, wanted=None):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or (not name & 0x80000000 and name == wanted):
                    return target
            return None

        target = first_entry(root, RT_VERSION)
        while target is not None and target & 0x80000000:  # name, then language level
            target = first_entry(root + (target & 0x7FFFFFFF))
        if target is None:
            return None
        data_rva, size = struct.unpack_from("<II", self.data, root + target)
        start = self._offset_of_rva(data_rva)
        return self.data[start:start + size]

    @staticmethod
    def _nodes(block, offset, end):
        """The VS_VERSIONINFO-style nodes between offset and end: (key, value bytes, is text,
        children start, node end)."""
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, offset)
            if length == 0:
                break
            key_end = offset + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[offset + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            value_bytes = value_length * (2 if kind == 1 else 1)
            children = (value + value_bytes + 3) & ~3
            node_end = offset + length
            yield key, block[value:value + value_bytes], kind == 1, children, node_end
            offset = (node_end + 3) & ~3

    def version(self):
        """(file version "a.b.c.d" from the fixed record or None, {string table: ProductVersion})."""
        block = self._version_block()
        if not block:
            return None, {}
        fixed = None
        products = {}
        for key, value, _, children, end in self._nodes(block, 0, len(block)):
            if key != "VS_VERSION_INFO":
                continue
            if len(value) >= 52 and struct.unpack_from("<I", value)[0] == 0xFEEF04BD:
                ms, ls = struct.unpack_from("<II", value, 8)
                fixed = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            for info_key, _, _, tables, info_end in self._nodes(block, children, end):
                if info_key != "StringFileInfo":
                    continue
                for table, _, _, strings, table_end in self._nodes(block, tables, info_end):
                    for name, text, _, _, _ in self._nodes(block, strings, table_end):
                        if name == "ProductVersion":
                            products[table.upper()] = text.decode("utf-16-le").rstrip("\0")
        return fixed, products
