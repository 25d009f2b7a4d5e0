#!/usr/bin/env python3
"""Makes the page's own Chinese font: Noto Sans CJK SC (SIL Open Font License 1.1, from Debian's
fonts-noto-cjk) cut down to the CJK characters that the page's and the engine's texts use.

    cjk_font.py --out DIR SOURCE...

Every character in a CJK block of the SOURCE files and of the text files under the SOURCE folders
(tests left out) goes in, so a new text can never miss a glyph. Writes DIR/cjk-400.woff2 (Regular)
and DIR/cjk-700.woff2 (Bold), the two weights Debian packages. The font's copyright and licence
entries stay in its name table, as the licence asks of every copy.
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

FONT_DIR = Path("/usr/share/fonts/opentype/noto")
FAMILY = "Noto Sans CJK SC"
WEIGHTS = {400: "NotoSansCJK-Regular.ttc", 700: "NotoSansCJK-Bold.ttc"}
TEXT_SUFFIXES = {".ts", ".tsx", ".css", ".html", ".cpp", ".hpp", ".in"}
# CJK punctuation, radicals, ideographs and their extension A, compatibility ideographs, and the
# full-width forms (，：（）！).
CJK_RANGES = [(0x2E80, 0x2FDF), (0x3000, 0x303F), (0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
              (0xFE30, 0xFE4F), (0xFF00, 0xFFEF)]


def is_cjk(ch: str) -> bool:
    code = ord(ch)
    return any(low <= code <= high for low, high in CJK_RANGES)


def is_test(path: Path) -> bool:
    return ".test." in path.name or "test" in path.parts or "tests" in path.parts


def gather(sources: list[Path]) -> str:
    chars: set[str] = set()
    for source in sources:
        paths = [source] if source.is_file() else sorted(p for p in source.rglob("*") if p.is_file())
        for path in paths:
            if path.suffix in TEXT_SUFFIXES and (path == source or not is_test(path.relative_to(source))):
                chars.update(ch for ch in path.read_text(encoding="utf-8", errors="replace") if is_cjk(ch))
    return "".join(sorted(chars))


def face_index(collection_path: Path) -> int:
    from fontTools.ttLib import TTCollection
    collection = TTCollection(str(collection_path), lazy=True)
    for index, font in enumerate(collection.fonts):
        if font["name"].getDebugName(1) == FAMILY:
            return index
    raise SystemExit(f"cjk_font: {collection_path} holds no {FAMILY}")


def subset(collection_path: Path, text: str, out: Path) -> None:
    from fontTools import subset as ft_subset
    options = ft_subset.Options()
    options.flavor = "woff2"
    options.font_number = face_index(collection_path)
    options.layout_features = ["vert"]  # nothing the page uses beyond the glyphs themselves
    options.hinting = False
    options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14]  # keeps the copyright and licence entries
    options.notdef_outline = True
    font = ft_subset.load_font(str(collection_path), options)
    subsetter = ft_subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    tmp = out.with_suffix(".tmp")
    ft_subset.save_font(font, str(tmp), options)
    tmp.replace(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("sources", type=Path, nargs="+")
    args = parser.parse_args()
    try:
        import brotli  # noqa: F401  (woff2)
        import fontTools  # noqa: F401
    except ImportError as missing:
        print(f"cjk_font: {missing.name} is missing (apt install python3-fonttools python3-brotli)", file=sys.stderr)
        return 2
    for name in WEIGHTS.values():
        if not (FONT_DIR / name).is_file():
            print(f"cjk_font: {FONT_DIR / name} is missing (apt install fonts-noto-cjk)", file=sys.stderr)
            return 2
    text = gather(args.sources)
    if not text:
        print("cjk_font: no CJK character found in the sources", file=sys.stderr)
        return 2
    args.out.mkdir(parents=True, exist_ok=True)
    for weight, name in WEIGHTS.items():
        subset(FONT_DIR / name, text, args.out / f"cjk-{weight}.woff2")
    return 0


if __name__ == "__main__":
    sys.exit(main())
