"""Reads what the release checks need from a Windows executable (PE32+): the link time stamp in its
file header and the strings and numbers of its version resource."""
from __future__ import annotations

import struct
from dataclasses import dataclass, field
from pathlib import Path

RT_VERSION = 16
RT_MANIFEST = 24


class PeError(ValueError):
    pass


@dataclass
class VersionInfo:
    file_version: tuple[int, int, int, int]
    product_version: tuple[int, int, int, int]
    strings: dict[str, str] = field(default_factory=dict)


@dataclass
class PeFile:
    data: bytes
    time_date_stamp: int
    sections: list[tuple[str, int, int, int, int]]  # name, virtual address, virtual size, raw offset, raw size
    resource_rva: int
    resource_size: int

    def offset_of(self, rva: int) -> int:
        for _, va, vsize, raw, rsize in self.sections:
            if va <= rva < va + max(vsize, rsize):
                return raw + (rva - va)
        raise PeError(f"address 0x{rva:x} lies in no section")


def read_pe(path: Path) -> PeFile:
    data = path.read_bytes()
    if data[:2] != b"MZ":
        raise PeError(f"{path.name}: no MZ header")
    (pe_at,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_at:pe_at + 4] != b"PE\0\0":
        raise PeError(f"{path.name}: no PE signature")
    _, n_sections, stamp, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe_at + 4)
    opt = pe_at + 24
    (magic,) = struct.unpack_from("<H", data, opt)
    if magic != 0x20B:
        raise PeError(f"{path.name}: not a PE32+ image (magic 0x{magic:x})")
    (n_dirs,) = struct.unpack_from("<I", data, opt + 108)
    res_rva, res_size = struct.unpack_from("<II", data, opt + 112 + 2 * 8) if n_dirs > 2 else (0, 0)
    sections = []
    table = opt + opt_size
    for i in range(n_sections):
        raw_name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((raw_name.rstrip(b"\0").decode("ascii", "replace"), va, vsize, raw, rsize))
    return PeFile(data, stamp, sections, res_rva, res_size)


def _resource_entries(pe: PeFile, base: int, directory: int) -> list[tuple[int, bool, int]]:
    """(id or name offset, is a subdirectory, offset from the resource base) of one directory."""
    named, ids = struct.unpack_from("<HH", pe.data, base + directory + 12)
    out = []
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", pe.data, base + directory + 16 + 8 * i)
        out.append((name, bool(target & 0x80000000), target & 0x7FFFFFFF))
    return out


def version_resource(pe: PeFile) -> bytes:
    return resource(pe, RT_VERSION, "version")


def manifest_resource(pe: PeFile) -> bytes:
    return resource(pe, RT_MANIFEST, "manifest")


def resource(pe: PeFile, wanted: int, what: str) -> bytes:
    """The first resource of a type (its first name and language)."""
    if not pe.resource_rva:
        raise PeError("the executable has no resources")
    base = pe.offset_of(pe.resource_rva)
    for type_id, is_dir, at in _resource_entries(pe, base, 0):
        if type_id != wanted or not is_dir:
            continue
        for _, name_is_dir, name_at in _resource_entries(pe, base, at):
            node = name_at
            while name_is_dir:  # name level, then language level
                entries = _resource_entries(pe, base, node)
                if not entries:
                    break
                _, name_is_dir, node = entries[0]
            data_rva, size = struct.unpack_from("<II", pe.data, base + node)
            start = pe.offset_of(data_rva)
            return pe.data[start:start + size]
    raise PeError(f"the executable has no {what} resource")


def _align4(n: int) -> int:
    return (n + 3) & ~3


def _node(blob: bytes, at: int) -> tuple[str, bytes, int, list[int], int]:
    """One VS_VERSIONINFO-style block: key, value bytes, value type, child offsets, end."""
    length, value_length, value_type = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[key_at:key_end].decode("utf-16-le")
    value_at = _align4(key_end + 2)
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = blob[value_at:value_at + value_bytes]
    children = []
    child = _align4(value_at + value_bytes)
    while child + 6 <= end:
        (child_length,) = struct.unpack_from("<H", blob, child)
        if child_length == 0:
            break
        children.append(child)
        child = _align4(child + child_length)
    return key, value, value_type, children, end


def read_version_info(path: Path) -> VersionInfo:
    blob = version_resource(read_pe(path))
    key, fixed, _, children, _ = _node(blob, 0)
    if key != "VS_VERSION_INFO":
        raise PeError(f"the version resource starts with {key!r}")
    signature, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIIIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise PeError("the version resource has no fixed file information")
    info = VersionInfo((fv_ms >> 16, fv_ms & 0xFFFF, fv_ls >> 16, fv_ls & 0xFFFF),
                       (pv_ms >> 16, pv_ms & 0xFFFF, pv_ls >> 16, pv_ls & 0xFFFF))
    for child in children:
        child_key, _, _, tables, _ = _node(blob, child)
        if child_key != "StringFileInfo":
            continue
        for table in tables:
            _, _, _, entries, _ = _node(blob, table)
            for entry in entries:
                name, value, _, _, _ = _node(blob, entry)
                info.strings[name] = value.decode("utf-16-le").rstrip("\0")
    return info
