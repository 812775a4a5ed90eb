"""image_filter.batch: outputs equal to `filterhost apply` on the same files
(on worker processes and on the default local cluster), one error row for a
corrupt file and one naming the signal for a module that crashes, nothing
partial on disk, reruns that skip what the same settings made and redo the
rest, rows as they arrive, fsspec URLs, and errors said once up front."""

import json
import os
import shutil
import signal
import struct
import subprocess
import zlib

import sys
import tempfile

import dask
import numpy as np
import pytest
from distributed import Client, LocalCluster, wait

import image_filter
from image_filter import batch

FILTERHOST = os.environ.get("FILTERHOST", "filterhost")
CRASHING_MODULE = os.environ.get("CRASHING_MODULE")  # SIGSEGV on images 13 pixels wide
RECORD = ".image-filter-batch.jsonl"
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
    # Worker processes, as on a real cluster; one retry for a lost worker.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                          dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as connected:
            yield connected


def outputs(directory):
    """The outputs in a directory (the hidden record left out)."""
    return {p.name: p.read_bytes() for p in directory.iterdir() if p.name != RECORD}


def test_outputs_equal_filterhost_and_rows_arrive_as_they_finish(inputs, expected, client, tmp_path):
    out, log = tmp_path / "out", tmp_path / "rows.jsonl"
    with batch.submit(str(inputs / "*"), out, brightness=5, contrast=30, client=client,
                      jsonl=str(log)) as job:
        assert 1 < len(job.futures) < len(job)  # tasks of several images
        seen = 0
        for entry in job.rows():
            seen += 1
            # Each row is in the file before the next one is given.
            assert len(log.read_text().splitlines()) == seen
        rows = job.result()
    assert [r["input"] for r in rows] == sorted(str(p) for p in inputs.iterdir())
    errors = [r for r in rows if r["status"] != "written"]
    assert [(r["status"], os.path.basename(r["input"])) for r in errors] == [("failed", "m_corrupt.png")]
    assert errors[0]["error"].startswith(str(inputs / "m_corrupt.png") + ": ")
    assert "\n" not in errors[0]["error"]
    for r in rows:
        assert r["output"] == str(out / os.path.basename(r["input"]))
        assert r["seconds"] >= 0
        assert (r["error"] is None) == (r["status"] == "written")
    # Nothing partial: exactly the 19 results and the record, no temporary files.
    assert outputs(out) == expected
    assert sorted(p.name for p in out.iterdir()) == sorted([*expected, RECORD])
    assert sorted(map(json.dumps, (json.loads(line) for line in log.read_text().splitlines()))) == \
        sorted(map(json.dumps, rows))


def test_the_default_cluster_and_futures_for_progress(inputs, expected, tmp_path):
    # No client: a local cluster of this process's threads, each with a
    # helper process; distributed's own tools wait on the futures.
    with batch.submit(str(inputs / "*"), tmp_path / "out", brightness=5, contrast=30, workers=2) as job:
        wait(job.futures)
        assert all(future.done() for future in job.futures)
        rows = job.result()
    assert sum(r["status"] == "written" for r in rows) == 19
    assert outputs(tmp_path / "out") == expected
    # The job's own cluster is gone and so are its helpers.
    assert helpers_of_this_process() == []


def helpers_of_this_process():
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                command = cmdline.read()
        except (OSError, ValueError):
            continue
        if parent == os.getpid() and b"_batch_helper" in command:
            found.append(int(entry))
    return found


@pytest.mark.skipif(not CRASHING_MODULE, reason="CRASHING_MODULE (the test fixture) not given")
def test_a_crashing_module_costs_one_image_and_names_the_signal(tmp_path):
    rng = np.random.default_rng(3)
    for name, width in [("a.png", 5), ("b_crash.png", 13), ("c.png", 6), ("d_crash.png", 13), ("e.png", 7)]:
        write_png(tmp_path / name, rng.integers(0, 256, (4, width, 3), dtype=np.uint8))
    # One task of all five: the images after each crash still get done.
    rows = batch.run(str(tmp_path / "*.png"), tmp_path / "out", module=CRASHING_MODULE, workers=1,
                     task_size=5)
    statuses = {os.path.basename(r["input"]): r["status"] for r in rows}
    assert statuses == {"a.png": "written", "b_crash.png": "failed", "c.png": "written",
                        "d_crash.png": "failed", "e.png": "written"}
    for r in rows:
        if r["status"] == "failed":
            assert r["error"] == f"{r['input']}: the filter process was killed by signal 11 (SIGSEGV)"
    assert sorted(outputs(tmp_path / "out")) == ["a.png", "c.png", "e.png"]


def test_reruns_skip_what_the_same_settings_made_and_redo_the_rest(inputs, expected, tmp_path):
    out = tmp_path / "out"
    files = [str(inputs / "png_0.png"), str(inputs / "bmp_0.bmp")]

    def state():
        return {name: (out / name).stat().st_ino for name in ("png_0.png", "bmp_0.bmp")}

    def statuses(**options):
        return [r["status"] for r in batch.run(files, out, workers=1, **options)]

    assert statuses(brightness=5, contrast=30) == ["written", "written"]
    before = state()
    assert statuses(brightness=5, contrast=30) == ["skipped", "skipped"]
    assert state() == before  # untouched
    # The same values as a record make the same record: still done.
    assert statuses(settings="KOVR BRIGHTNESS5 CONTRAST30;") == ["skipped", "skipped"]
    # overwrite: done again with the same settings, replaced, not skipped.
    assert statuses(brightness=5, contrast=30, overwrite=True) == ["written", "written"]
    again = state()
    assert all(again[name] != before[name] for name in again)
    assert outputs(out) == {name: expected[name] for name in ("png_0.png", "bmp_0.bmp")}
    # Other values, another format: done again.
    assert statuses(brightness=6, contrast=30) == ["written", "written"]
    assert outputs(out)["png_0.png"] != expected["png_0.png"]
    assert statuses(brightness=5, contrast=30, format="png")[1] == "written"  # bmp_0.png is new


def test_a_job_moves_between_filterhost_and_batch(inputs, expected, tmp_path):
    out = tmp_path / "out"
    everything = sorted(str(p) for p in inputs.iterdir())
    started = [path for path in everything if os.path.basename(path).startswith("bmp_")]
    subprocess.run([FILTERHOST, "apply", *SETTINGS, "--skip-existing", "-d", str(out), *started], check=True,
                   capture_output=True)
    # What filterhost wrote has no record: it counts as done.
    rows = batch.run(everything, out, brightness=5, contrast=30, workers=2)
    statuses = {os.path.basename(r["input"]): r["status"] for r in rows}
    assert {name for name, status in statuses.items() if status == "skipped"} == \
        {os.path.basename(path) for path in started}
    assert outputs(out) == expected
    # And back: filterhost finds every output done but the corrupt input's,
    # and its JSON lines are rows of the same form.
    done = subprocess.run([FILTERHOST, "apply", *SETTINGS, "--skip-existing", "--json", "-d", str(out),
                           *everything], capture_output=True, text=True)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert [(line["input"], line["output"]) for line in lines] == [(r["input"], r["output"]) for r in rows]
    assert [line["status"] for line in lines] == ["skipped" if r["status"] != "failed" else "failed" for r in rows]


@pytest.mark.parametrize("format", ["png", "pam", "ppm"])
def test_format_names_outputs_as_filterhost_does(inputs, tmp_path, format):
    # png_1.png has alpha: PAM keeps it, PPM drops it.
    files = [str(inputs / "bmp_0.bmp"), str(inputs / "jpeg_0.jpg"), str(inputs / "png_1.png")]
    names = [f"{stem}.{format}" for stem in ("bmp_0", "jpeg_0", "png_1")]
    rows = batch.run(files, tmp_path / "out", brightness=5, format=format, workers=2)
    subprocess.run([FILTERHOST, "apply", "--brightness=5", "--format", format, "-d", str(tmp_path / "tool"),
                    *files], check=True, capture_output=True)
    assert [r["output"] for r in rows] == [str(tmp_path / "out" / n) for n in names]
    assert outputs(tmp_path / "out") == outputs(tmp_path / "tool")
    with pytest.raises(ValueError, match="format"):
        batch.run(files, tmp_path / "out", format="exr")


def test_a_settings_record_is_picked_as_filterhost_picks_it(inputs, expected, client, tmp_path):
    # Joined records: the one for the module's identifier applies.
    files = [str(inputs / "png_0.png"), str(inputs / "jpeg_0.jpg")]
    rows = batch.run(files, tmp_path / "out", settings="ABCD X1;KOVR BRIGHTNESS5 CONTRAST30;", client=client)
    assert [r["status"] for r in rows] == ["written", "written"]
    assert outputs(tmp_path / "out") == {name: expected[name] for name in ("png_0.png", "jpeg_0.jpg")}
    # None for it: said once, up front, and nothing is made.
    with pytest.raises(ValueError, match='no record for filter "KOVR" among 1 record \\(found "ABCD"\\)'):
        batch.run(files, tmp_path / "none", settings="ABCD X1;", client=client)
    assert not (tmp_path / "none").exists()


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


def test_errors_for_every_image_are_said_once_and_make_nothing(inputs, tmp_path):
    one = [str(inputs / "png_0.png")]
    cases = [
        (dict(inputs=str(tmp_path / "*.png")), "no file matches"),
        (dict(brightness=2**31), "brightness"),
        (dict(brightness=1, settings="KOVR;"), "not both"),
        (dict(module="nosuch"), "nosuch: no such module .*looked for .*nosuch.so"),
        (dict(out_dir=tmp_path / "a" / "b", module="nosuch"), "nosuch: no such module"),
        (dict(out_dir=tmp_path / "file.txt"), "file.txt: not a directory"),
        (dict(out_dir="/proc/nope/out"), "cannot create the output directory"),
        (dict(retries=-1), "retries"),
        (dict(settings="KOVR BRIGHTNESS1\0 CONTRAST2;"), "zero byte at offset 16, before its ';'"),
        (dict(brightnes=3), 'no parameter "brightnes" in brightness_contrast .*brightness, contrast'),
    ]
    (tmp_path / "file.txt").write_text("not a directory")
    for arguments, message in cases:
        arguments = dict(dict(inputs=one, out_dir=tmp_path / "out"), **arguments)
        with pytest.raises((ValueError, image_filter.ModuleLoadError), match=message):
            batch.run(arguments.pop("inputs"), arguments.pop("out_dir"), workers=1, **arguments)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file.txt"]


def test_urls_need_fsspec_and_are_refused_without_it(tmp_path):
    # Without fsspec a URL is an error, never a local directory named "s3:".
    script = ("import sys; sys.modules['fsspec'] = None\n"
              "from image_filter import batch\n"
              "sys.exit(batch.main(['s3://bucket/x.jpg', '-d', 's3://bucket/out']))\n")
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 2, done.stderr
    assert done.stderr == ("error: s3://bucket/x.jpg: a URL needs fsspec (Debian: python3-fsspec), "
                           "which is not installed\n")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("scheme", ["memory", "file"])
def test_fsspec_paths_for_input_and_output(inputs, expected, tmp_path, scheme):
    fsspec = pytest.importorskip("fsspec", reason="python3-fsspec is not installed")
    names = ["png_0.png", "jpeg_0.jpg", "m_corrupt.png"]
    if scheme == "memory":
        fs = fsspec.filesystem("memory")
        for name in names:
            fs.pipe_file(f"/h25in-{tmp_path.name}/{name}", (inputs / name).read_bytes())
        source, target = f"memory:///h25in-{tmp_path.name}/*", f"memory:///h25out-{tmp_path.name}"
    else:
        (tmp_path / "in").mkdir()
        for name in names:
            shutil.copy(inputs / name, tmp_path / "in")
        source, target = f"file://{tmp_path}/in/*", f"file://{tmp_path}/out"
    rows = batch.run(source, target, brightness=5, contrast=30, workers=2)
    statuses = {r["output"].rsplit("/", 1)[1]: r["status"] for r in rows}
    assert statuses == {"png_0.png": "written", "jpeg_0.jpg": "written", "m_corrupt.png": "failed"}
    assert all(r["output"].startswith(target + "/") and r["input"].startswith(f"{scheme}://") for r in rows)
    failed = next(r for r in rows if r["status"] == "failed")
    assert failed["error"].startswith(failed["input"] + ": ")
    fs, root = fsspec.core.url_to_fs(target)
    for name in ("png_0.png", "jpeg_0.jpg"):
        assert fs.cat_file(f"{root}/{name}") == expected[name]
    # The record is beside them, so a rerun skips.
    rows = batch.run(source, target, brightness=5, contrast=30, workers=1)
    assert sorted(r["status"] for r in rows) == ["failed", "skipped", "skipped"]


def test_a_write_protected_output_is_refused_as_an_ordinary_user(inputs, tmp_path):
    # Root may write anything, so as root the batch runs as nobody, from a
    # copy that nobody can reach (the checkout may lie under a 0700 directory).
    as_root = os.geteuid() == 0
    if as_root:
        try:
            import pwd
            nobody = pwd.getpwnam("nobody")
        except (ImportError, KeyError):
            pytest.skip("running as root and there is no user nobody to drop to")
    place = tempfile.mkdtemp(prefix="image-filter-protect-")
    try:
        os.chmod(place, 0o755)
        package = os.path.join(place, "python")
        shutil.copytree(os.path.join(os.path.dirname(batch.__file__)), os.path.join(package, "image_filter"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        scratch = os.path.join(place, "scratch")  # the user's own, for Dask's files
        os.mkdir(scratch)
        environment = dict(os.environ, PYTHONPATH=package, DASK_TEMPORARY_DIRECTORY=scratch,
                           HOME=scratch, PYTHONDONTWRITEBYTECODE="1")
        for variable in ("IMAGE_FILTER_HOST_LIBRARY", "IMAGE_FILTER_FILES_LIBRARY"):
            environment[variable] = shutil.copy(os.environ[variable], place)
        shutil.copy(os.path.join(os.environ["IMAGE_FILTER_PATH"], "brightness_contrast.so"), place)
        environment["IMAGE_FILTER_PATH"] = place
        source = shutil.copy(inputs / "png_0.png", place)
        out = os.path.join(place, "out")
        os.mkdir(out)
        protected = os.path.join(out, "png_0.png")
        with open(protected, "wb") as file:
            file.write(b"keep me")
        os.chmod(protected, 0o444)
        if as_root:
            for path in (scratch, out, protected):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
        done = subprocess.run([sys.executable, "-m", "image_filter.batch", source, "-d", out, "-b", "5",
                               "--overwrite", "--workers", "1"], cwd=place, env=environment,
                              capture_output=True, text=True, user=nobody.pw_uid if as_root else None,
                              group=nobody.pw_gid if as_root else None)
        assert done.returncode == 1, done.stderr
        assert f"error: {protected}: is write-protected, not replaced" in done.stderr
        with open(protected, "rb") as file:
            assert file.read() == b"keep me"
    finally:
        shutil.rmtree(place)


def test_command(inputs, tmp_path, capsys):
    out, log = tmp_path / "out", tmp_path / "rows.jsonl"
    files = [str(inputs / "png_0.png"), str(inputs / "m_corrupt.png")]
    assert batch.main([*files, "-d", str(out), "-b", "5", "-c", "30", "--workers", "2",
                       "--jsonl", str(log)]) == 1
    rows = [json.loads(line) for line in log.read_text().splitlines()]
    assert sorted(r["status"] for r in rows) == ["failed", "written"]
    err = capsys.readouterr().err
    assert f"error: {files[1]}: " in err
    assert err.endswith("1 of 2 images written to " + str(out) + ", 0 skipped (done before), 1 failed\n")
    assert batch.main([files[0], "-d", str(out), "-b", "5", "-c", "30"]) == 0  # done before
    assert batch.main([files[0], "-d", str(out), "-b", "1", "-s", "KOVR;"]) == 2
    assert batch.main([files[0], "-d", str(tmp_path / "x"), "-m", "nosuch"]) == 2
    err = capsys.readouterr().err
    assert err.count("no such module") == 1 and not (tmp_path / "x").exists()
    # Values by name: another value redoes the image, a misspelt one is refused.
    assert batch.main([files[0], "-d", str(out), "--set", "brightness=5", "--set", "contrast=31"]) == 0
    assert "1 of 1 images written" in capsys.readouterr().err
    assert batch.main([files[0], "-d", str(out), "--set", "brightnes=5"]) == 2
    assert 'no parameter "brightnes"' in capsys.readouterr().err


@pytest.mark.skipif(shutil.which("taskset") is None, reason="taskset (util-linux) is not installed")
def test_the_local_cluster_follows_the_cpus_allowed():
    done = subprocess.run(["taskset", "-c", "0", sys.executable, "-c",
                           "from image_filter import batch; print(batch.allowed_cpus())"],
                          capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.stdout == "1\n", done.stderr


def test_progress_counts_on_request(inputs, tmp_path, capsys):
    batch.run([str(inputs / "png_0.png"), str(inputs / "png_2.png")], tmp_path / "out", progress=True,
              workers=1)
    assert "2/2 images" in capsys.readouterr().err
    batch.run(str(inputs / "png_4.png"), tmp_path / "out", progress=False, workers=1)
    assert capsys.readouterr().err == ""
