"""Renders the demo's report in headless Chromium and checks what it shows.

The demo job runs in a temporary folder with the programs of the build;
``hartool report`` writes its page there and scripts/report-screenshot.sh,
the step that makes the README's picture, renders it to a PNG and dumps the
DOM the browser built.  The picture must have the window's width and show
something (many colours, the first new element's colour among them); the
DOM must hold every header with its verdict and one bar per region.  Where
no Chromium can be had the test is skipped and says why.
"""

import os
import re
import shutil
import struct
import subprocess
import zlib
from html.parser import HTMLParser
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("SCINDOR_SOURCE",
                             Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("SCINDOR_BUILD", SOURCE / "build" / "release"))
WIDTH = 1000
HEIGHT = 1400

# What `hartool check demo.txt` finds: each logical file's headers.
DEMO_VERDICTS = {
    "base": [("COM", "expanded"), ("REG", "copied"), ("PROD", "split"),
             ("EXPT", "split"), ("SHR", "duplicated"), ("POP", "copied"),
             ("YRS", "copied")],
    "prices": [("COM", "expanded"), ("MAR", "copied"), ("PBAS", "duplicated"),
               ("MRGN", "duplicated"), ("FLOW", "split")],
}


def read_png(path):
    """Return (width, height, rows, channels) of an 8-bit RGB(A) PNG file.

    rows is a list of bytes objects, one per line, channels interleaved;
    the filters of each line are undone.
    """
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    pos = 8
    idat = b""
    width = height = channels = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(
                ">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"{path}: depth {depth}, colour type "
                                 f"{colour}, interlace {interlace}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (
                    up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows, channels


class _Dom(HTMLParser):
    """Collects the rows of the header tables and the shares chart's bars."""

    def __init__(self):
        super().__init__()
        self.stack = []
        self.rows = []          # cell texts of each row of a header table
        self.bars = []          # title of each bar of the shares chart
        self._cells = None
        self._title = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.stack.append((tag, attrs.get("class", "")))
        if tag == "tr" and self._in("table", "headers"):
            self._cells = []
        elif tag == "td" and self._cells is not None:
            self._cells.append("")
        elif tag == "title" and self._in("g", "bar"):
            self._title = ""

    def handle_endtag(self, tag):
        if tag == "tr" and self._cells is not None:
            self.rows.append(self._cells)
            self._cells = None
        elif tag == "title" and self._title is not None:
            self.bars.append(self._title)
            self._title = None
        while self.stack:
            if self.stack.pop()[0] == tag:
                break

    def handle_data(self, data):
        if self._title is not None:
            self._title += data
        elif self._cells:
            self._cells[-1] += data

    def _in(self, tag, cls):
        return any(t == tag and cls in c.split() for t, c in self.stack)


def render(page, png, dom):
    """Run the screenshot step; skip the test where there is no Chromium."""
    script = SOURCE / "scripts" / "report-screenshot.sh"
    run = subprocess.run(
        [str(script), "-w", str(WIDTH), "-h", str(HEIGHT), str(page),
         str(png), str(dom)],
        capture_output=True, text=True, timeout=300)
    if run.returncode == 77:
        pytest.skip("no Chromium can be had on this machine: "
                    + run.stderr.strip())
    assert run.returncode == 0, run.stderr


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    """A folder holding the demo job, run, and its report."""
    work = tmp_path_factory.mktemp("report")
    for name in ("demo.txt", "agr_shares.csv"):
        shutil.copy(SOURCE / "demo" / name, work / name)
    subprocess.run([str(BUILD / "tools" / "make_demo"), "."], cwd=work,
                   check=True, capture_output=True)
    subprocess.run([str(BUILD / "app" / "scindor"), "demo.txt"], cwd=work,
                   check=True, capture_output=True)
    report = subprocess.run(
        [str(BUILD / "hartool" / "hartool"), "report", "demo.txt"],
        cwd=work, capture_output=True, text=True)
    assert report.returncode == 0, report.stderr
    assert report.stdout == "Wrote report.html\n"
    return work


def test_demo_report_renders_in_chromium(demo):
    png = demo / "report.png"
    dom_file = demo / "report.dom.html"
    render(demo / "report.html", png, dom_file)

    width, height, rows, channels = read_png(png)
    assert (width, height) == (WIDTH, HEIGHT)
    colours = set()
    for line in rows[::4]:
        for x in range(0, len(line), channels * 2):
            colours.add(line[x:x + 3])
    white = b"\xff\xff\xff"
    ink = sum(1 for line in rows[::4]
              for x in range(0, len(line), channels * 2)
              if line[x:x + 3] != white)
    assert len(colours) > 50, "the picture is nearly one colour"
    assert ink > 0.05 * (width // 2) * (height // 4), "the picture is blank"
    # The first new element's colour (Okabe-Ito blue) is drawn: the chart
    # rendered.
    assert b"\x00\x72\xb2" in colours

    dom = _Dom()
    dom.feed(dom_file.read_text(encoding="utf-8"))
    shown = [(r[0], r[1]) for r in dom.rows if len(r) > 1]
    for file, headers in DEMO_VERDICTS.items():
        for header in headers:
            assert header in shown, f"{file}: {header} not in the page"
    assert len(shown) == sum(len(h) for h in DEMO_VERDICTS.values())
    assert dom.bars == [
        "NORTH: crops 60%, livestock 30%, othagr 10%",
        "SOUTH: crops 20%, livestock 70%, othagr 10%",
        "EAST: crops 40%, livestock 35%, othagr 25%",
    ]
    text = re.sub(r"\s+", " ", dom_file.read_text(encoding="utf-8"))
    assert "All pass: 12 headers checked in 2 files." in text


def _chromium():
    """Chromium as the screenshot step finds it; skips the test without."""
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    pytest.skip("no Chromium can be had on this machine")
    return None


def test_report_of_140_regions_prints_to_at_most_40_pages(tmp_path):
    """The benchmark database at scale 1 (140 regions, 48 headers) split
    with shares by region: the page Chromium prints is at most 40 pages."""
    browser = _chromium()
    tool = str(BUILD / "hartool" / "hartool")
    subprocess.run([str(BUILD / "tools" / "make_bench_db"), "bench.har", "1"],
                   cwd=tmp_path, check=True, capture_output=True)
    regions = subprocess.run([tool, "show", "bench.har", "H1"], cwd=tmp_path,
                             check=True, capture_output=True,
                             text=True).stdout.split()[1:]
    assert len(regions) == 140
    rows = ["REG,c007a,c007b,c007c"]
    rows += ["%s,%d,35,%d" % (r, 30 + i % 20, 35 - i % 20)
             for i, r in enumerate(regions)]
    (tmp_path / "shares.csv").write_text("\n".join(rows) + "\n")
    (tmp_path / "job.txt").write_text(
        "FILE: bench S bench.har out.har\n"
        "SPLIT: c007 c007a 40 c007b 35 c007c 25\n"
        "SHARES: c007 shares.csv\n"
        "SPLIT: c023 c023a 3 c023b 1\n")
    subprocess.run([str(BUILD / "app" / "scindor"), "job.txt"], cwd=tmp_path,
                   check=True, capture_output=True)
    report = subprocess.run([tool, "report", "job.txt", "-o", "r.html"],
                            cwd=tmp_path, capture_output=True, text=True)
    assert report.returncode == 0, report.stdout + report.stderr
    profile = tmp_path / "profile"
    pdf = tmp_path / "r.pdf"
    subprocess.run(
        [browser, "--headless", "--no-sandbox", "--disable-gpu",
         "--no-first-run", "--user-data-dir=%s" % profile,
         "--print-to-pdf=%s" % pdf, (tmp_path / "r.html").as_uri()],
        capture_output=True, timeout=300, check=False)
    assert pdf.exists() and pdf.stat().st_size > 0, "Chromium printed nothing"
    pages = len(re.findall(rb"/Type\s*/Page[^s]", pdf.read_bytes()))
    assert 1 <= pages <= 40, pages
