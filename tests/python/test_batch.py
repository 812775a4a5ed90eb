"""image_filter.batch on a local cluster of two worker processes: outputs
equal to `filterhost apply` on the same files, one error row for a corrupt
file, nothing partial on disk, a job whose worker was killed resumed
without redoing what was done, and the module loaded once per worker."""

import json
import os
import shutil
import signal
import struct
import subprocess
import zlib

import dask
import numpy as np
import pytest
from distributed import Client, LocalCluster
from distributed.diagnostics.plugin import WorkerPlugin

from image_filter import batch

FILTERHOST = os.environ.get("FILTERHOST", "filterhost")
SETTINGS = ["--brightness=5", "--contrast=30"]


def write_png(path, pixels):
    height, width, channels = pixels.shape
    colour_type = {1: 0, 3: 2, 4: 6}[channels]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row.tobytes() for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                     + chunk(b"IEND", b""))


def write_bmp(path, rgb):
    height, width, _ = rgb.shape
    stride = (3 * width + 3) & ~3
    rows = b"".join(row[:, ::-1].tobytes().ljust(stride, b"\0") for row in rgb[::-1])  # bottom-up BGR
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    path.write_bytes(b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + info + rows)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """20 small images: PNG (colour, alpha, grey), BMP, JPEG, and one corrupt PNG."""
    directory = tmp_path_factory.mktemp("inputs")
    rng = np.random.default_rng(7)

    def pixels(channels):
        shape = (int(rng.integers(3, 17)), int(rng.integers(3, 17)), channels)
        return rng.integers(0, 256, shape, dtype=np.uint8)

    for i in range(7):
        write_png(directory / f"png_{i}.png", pixels([3, 4, 1][i % 3]))
    for i in range(6):
        write_bmp(directory / f"bmp_{i}.bmp", pixels(3))
    # JPEGs through the tool's own encoder: the identity filter into .jpg.
    for i in range(6):
        source = directory / f"jpeg_source_{i}.png"
        write_png(source, pixels(3))
        subprocess.run([FILTERHOST, "apply", str(source), "-o", str(directory / f"jpeg_{i}.jpg")],
                       check=True, capture_output=True)
        source.unlink()
    (directory / "m_corrupt.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"not really" * 20)
    return directory


@pytest.fixture(scope="module")
def expected(inputs, tmp_path_factory):
    directory = tmp_path_factory.mktemp("expected")
    subprocess.run([FILTERHOST, "apply", *SETTINGS, "--out-dir", str(directory),
                    *sorted(str(p) for p in inputs.iterdir())], capture_output=True)
    files = {p.name: p.read_bytes() for p in directory.iterdir()}
    assert len(files) == 19
    return files


@pytest.fixture
def client():
    # One retry: a task whose worker dies twice is given up as failed.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as connected:
            yield connected


def test_outputs_equal_filterhost_and_one_error_row(inputs, expected, client, tmp_path):
    out = tmp_path / "out"
    rows = batch.run(str(inputs / "*"), out, brightness=5, contrast=30, client=client)
    assert [r["input"] for r in rows] == sorted(str(p) for p in inputs.iterdir())
    errors = [r for r in rows if r["status"] != "written"]
    assert [(r["status"], os.path.basename(r["input"])) for r in errors] == [("failed", "m_corrupt.png")]
    assert errors[0]["error"].startswith(str(inputs / "m_corrupt.png") + ": ")
    assert "\n" not in errors[0]["error"]
    for r in rows:
        assert r["output"] == str(out / os.path.basename(r["input"]))
        assert r["seconds"] >= 0
        assert (r["error"] is None) == (r["status"] == "written")
    # Nothing partial: exactly the 19 results, no temporary files.
    assert {p.name: p.read_bytes() for p in out.iterdir()} == expected

    log = tmp_path / "rows.jsonl"
    batch.write_jsonl(rows, log)
    assert [json.loads(line) for line in log.read_text().splitlines()] == rows


class KillOnLoading(WorkerPlugin):
    """Makes every worker (restarted ones too) kill itself when it starts
    loading a file whose name ends with `name`, before anything is written."""

    def __init__(self, name):
        self.name = name

    def setup(self, worker):
        from image_filter import _files
        load, name = _files.load, self.name

        def loading(path, *args, **kwargs):
            if path.endswith(name):
                os.kill(os.getpid(), signal.SIGKILL)
            return load(path, *args, **kwargs)

        _files.load = loading


def test_killed_worker_then_rerun_finishes_without_redoing(inputs, expected, tmp_path):
    # One thread per worker: the kill lands between images, never in a write.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            client.register_worker_plugin(KillOnLoading("png_3.png"), name="kill-on-png-3")
            out = tmp_path / "out"
            first = batch.run(str(inputs / "*"), out, brightness=5, contrast=30, client=client)
    by_name = {os.path.basename(r["input"]): r for r in first}
    # Its task killed a worker each time it ran: given up, with the file named.
    assert by_name["png_3.png"]["status"] == "failed"
    assert "png_3.png" in by_name["png_3.png"]["error"]
    done = {p.name: p.stat() for p in out.iterdir()}
    assert "png_3.png" not in done
    for name in done:
        assert (out / name).read_bytes() == expected[name]

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        second = batch.run(str(inputs / "*"), out, brightness=5, contrast=30, client=client)
    for r in second:
        name = os.path.basename(r["input"])
        if name in done:
            assert r["status"] == "skipped", r
        elif name != "m_corrupt.png":
            assert r["status"] == "written", r
    # What was done is left as it was, and the rest is there now.
    for name, before in done.items():
        after = (out / name).stat()
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert {p.name: p.read_bytes() for p in out.iterdir()} == expected


class CountFilters(WorkerPlugin):
    """Keeps the module, id and record of every Filter a worker makes."""

    def setup(self, worker):
        import image_filter
        self.made = []
        made, init = self.made, image_filter.Filter.__init__

        def counting(filter, module=None):
            init(filter, module)
            made.append((module, filter.id))

        image_filter.Filter.__init__ = counting


def filters_made(dask_worker):
    return list(dask_worker.plugins["count-filters"].made)


def test_each_worker_loads_the_module_once(inputs, expected, client, tmp_path):
    client.register_worker_plugin(CountFilters(), name="count-filters")

    def made_at_most_once_each():
        made = client.run(filters_made)
        assert len(made) == 2 and all(len(filters) <= 1 for filters in made.values()), made
        return sum(len(filters) for filters in made.values())

    # 20 images on 2 workers: a filter per worker, made once; the next job
    # with the same settings reuses it, other settings get their own.
    batch.run(str(inputs / "*"), tmp_path / "out", brightness=5, contrast=30, client=client)
    assert made_at_most_once_each() >= 1
    batch.run(str(inputs / "*"), tmp_path / "again", brightness=5, contrast=30, client=client)
    assert made_at_most_once_each() >= 1
    assert {p.name: p.read_bytes() for p in (tmp_path / "again").iterdir()} == expected
    client.run(lambda dask_worker: dask_worker.plugins["count-filters"].made.clear())
    rows = batch.run(str(inputs / "png_*"), tmp_path / "other", settings="KOVR BRIGHTNESS1;", client=client)
    assert {r["status"] for r in rows} == {"written"}
    assert made_at_most_once_each() >= 1


def test_a_job_moves_between_filterhost_and_batch(inputs, expected, client, tmp_path):
    out = tmp_path / "out"
    everything = sorted(str(p) for p in inputs.iterdir())
    started = [path for path in everything if os.path.basename(path).startswith("bmp_")]
    subprocess.run([FILTERHOST, "apply", *SETTINGS, "--skip-existing", "-d", str(out), *started], check=True,
                   capture_output=True)
    rows = batch.run(everything, out, brightness=5, contrast=30, client=client)
    statuses = {os.path.basename(r["input"]): r["status"] for r in rows}
    assert {name for name, status in statuses.items() if status == "skipped"} == \
        {os.path.basename(path) for path in started}
    assert {p.name: p.read_bytes() for p in out.iterdir()} == expected
    # And back: filterhost finds every output done but the corrupt input's,
    # and its JSON lines are rows of the same form.
    done = subprocess.run([FILTERHOST, "apply", *SETTINGS, "--skip-existing", "--json", "-d", str(out),
                           *everything], capture_output=True, text=True)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert [(line["input"], line["output"]) for line in lines] == [(r["input"], r["output"]) for r in rows]
    assert [line["status"] for line in lines] == ["skipped" if r["status"] != "failed" else "failed" for r in rows]
    assert {r["status"] for r in rows} | {line["status"] for line in lines} <= {"written", "skipped", "failed"}


@pytest.mark.parametrize("format", ["png", "pam", "ppm"])
def test_format_names_outputs_as_filterhost_does(inputs, client, tmp_path, format):
    # png_1.png has alpha: PAM keeps it, PPM drops it.
    files = [str(inputs / "bmp_0.bmp"), str(inputs / "jpeg_0.jpg"), str(inputs / "png_1.png")]
    names = [f"{stem}.{format}" for stem in ("bmp_0", "jpeg_0", "png_1")]
    rows = batch.run(files, tmp_path / "out", brightness=5, format=format, client=client)
    subprocess.run([FILTERHOST, "apply", "--brightness=5", "--format", format, "-d", str(tmp_path / "tool"),
                    *files], check=True, capture_output=True)
    assert [r["output"] for r in rows] == [str(tmp_path / "out" / n) for n in names]
    assert sorted(p.name for p in (tmp_path / "tool").iterdir()) == sorted(names)
    for name in names:
        assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()
    with pytest.raises(ValueError, match="format"):
        batch.run(files, tmp_path / "out", format="gif")


def test_a_settings_record_is_picked_as_filterhost_picks_it(inputs, expected, client, tmp_path):
    # Joined records: the one for the module's identifier applies.
    files = [str(inputs / "png_0.png"), str(inputs / "jpeg_0.jpg")]
    rows = batch.run(files, tmp_path / "out", settings="ABCD X1;KOVR BRIGHTNESS5 CONTRAST30;", client=client)
    assert [r["status"] for r in rows] == ["written", "written"]
    assert {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()} == \
        {name: expected[name] for name in ("png_0.png", "jpeg_0.jpg")}
    # None for it: every image fails, saying why, and nothing is written.
    rows = batch.run(files, tmp_path / "none", settings="ABCD X1;", client=client)
    assert [r["status"] for r in rows] == ["failed", "failed"]
    assert all('no record for filter "KOVR" among 1 record (found "ABCD")' in r["error"] for r in rows), rows
    assert list((tmp_path / "none").iterdir()) == []


def test_relative_paths_mean_the_callers_directory(inputs, expected, client, tmp_path, monkeypatch):
    # The workers were started elsewhere: they must not read these against
    # their own, the module's path included.
    (tmp_path / "modules").mkdir()
    shutil.copy(os.path.join(os.environ["IMAGE_FILTER_PATH"], "brightness_contrast.so"), tmp_path / "modules")
    monkeypatch.chdir(tmp_path)
    source = os.path.relpath(inputs / "png_0.png", tmp_path)
    rows = batch.run(source, "out", brightness=5, contrast=30, client=client,
                     module="modules/brightness_contrast.so")
    assert rows == [dict(rows[0], input=source, output=os.path.join("out", "png_0.png"), status="written", error=None)]
    assert (tmp_path / "out" / "png_0.png").read_bytes() == expected["png_0.png"]


def test_arguments_and_duplicate_names(inputs, tmp_path):
    with pytest.raises(ValueError, match="no file matches"):
        batch.run(str(tmp_path / "*.png"), tmp_path / "out")
    with pytest.raises(ValueError, match="brightness"):
        batch.run([str(inputs / "png_0.png")], tmp_path / "out", brightness=2**31)
    with pytest.raises(ValueError, match="not both"):
        batch.run([str(inputs / "png_0.png")], tmp_path / "out", brightness=1, settings="KOVR;")
    # Two inputs with one name: the second is refused as filterhost refuses it;
    # an existing output is skipped without starting a cluster.
    other = tmp_path / "other"
    other.mkdir()
    (other / "png_0.png").write_bytes((inputs / "png_0.png").read_bytes())
    out = tmp_path / "out"
    out.mkdir()
    (out / "png_0.png").write_bytes(b"done before")
    rows = batch.run([str(inputs / "png_0.png"), str(other / "png_0.png")], out)
    assert [r["status"] for r in rows] == ["skipped", "failed"]
    assert "would overwrite the result of an earlier input" in rows[1]["error"]
    # Without a client: a local cluster of its own, closed afterwards.
    rows = batch.run(str(inputs / "png_1.png"), out)
    assert [r["status"] for r in rows] == ["written"]
    assert (out / "png_1.png").is_file()


def test_command(inputs, tmp_path, capsys):
    out, log = tmp_path / "out", tmp_path / "rows.jsonl"
    files = [str(inputs / "png_0.png"), str(inputs / "m_corrupt.png")]
    assert batch.main([*files, "-d", str(out), "-b", "5", "-c", "30",
                       "--jsonl", str(log)]) == 1
    rows = [json.loads(line) for line in log.read_text().splitlines()]
    assert [r["status"] for r in rows] == ["written", "failed"]
    assert f"error: {files[1]}: " in capsys.readouterr().err
    assert batch.main([files[0], "-d", str(out)]) == 0  # done before
    assert batch.main([files[0], "-d", str(out), "-b", "1", "-s", "KOVR;"]) == 2
