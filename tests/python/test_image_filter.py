"""The Python package against the transform's definition, on arrays of
every layout NumPy hands out."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import image_filter
from reference import transform_bgr


def random_image(height, width, seed):
    return np.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=np.uint8)


DEFINITION_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "definition", "definition_table.txt")


def definition_cases():
    # The bytes the definition gives (worked examples, clamps, random images).
    with open(DEFINITION_TABLE) as table:
        for number, line in enumerate(table, 1):
            if line.strip() and not line.startswith("#"):
                width, height, brightness, contrast, source, expected = line.split()
                yield pytest.param(int(width), int(height), int(brightness), int(contrast),
                                   bytes.fromhex(source), bytes.fromhex(expected),
                                   id=f"line{number}")


@pytest.mark.parametrize("width, height, brightness, contrast, source, expected",
                         list(definition_cases()))
def test_definition_table(width, height, brightness, contrast, source, expected):
    image = np.frombuffer(source, dtype=np.uint8).reshape(height, width, 3)
    assert image_filter.apply(image, brightness, contrast).tobytes() == expected


@pytest.mark.parametrize("brightness, contrast", [(0, 0), (7, -35), (-40, 180), (3, 1000)])
def test_apply_equals_the_definition_in_both_orders(brightness, contrast):
    bgr = random_image(9, 7, seed=abs(brightness) + abs(contrast))
    expected = transform_bgr(bgr, brightness, contrast)
    assert np.array_equal(image_filter.apply(bgr, brightness, contrast), expected)
    rgb = np.ascontiguousarray(bgr[..., ::-1])
    for order in ("rgb", "RGB"):
        result = image_filter.apply(rgb, brightness, contrast, order=order)
        assert np.array_equal(result, expected[..., ::-1])
    # Not a symmetric filter: RGB data taken as BGR weighs the wrong channels.
    if contrast:
        assert not np.array_equal(image_filter.apply(rgb, brightness, contrast), result)


def test_apply_starts_from_the_defaults_every_call():
    # apply keeps a filter per thread: values of one call never leak into the next.
    image = random_image(5, 4, seed=3)
    image_filter.apply(image, 9, 40)
    assert np.array_equal(image_filter.apply(image), image)
    assert np.array_equal(image_filter.apply(image, contrast=-30), transform_bgr(image, 0, -30))


def views():
    big = random_image(20, 30, seed=5)
    return {
        "cropped": big[3:12, 4:11],  # rows longer than the pixels
        "every other column": big[:9, ::2],
        "upside down": big[9:0:-1, :7],
        "right to left": big[:9, 7:0:-1],
        "channels reversed": big[:9, :7, ::-1],
        "fortran order": np.asfortranarray(big[:9, :7]),
        "odd packed rows": np.ascontiguousarray(big[:9, :5]),  # 15-byte rows
        "packed rows of the filter's length": np.ascontiguousarray(big[:9, :8]),
        "one row": big[4:5, :9],
    }


@pytest.mark.parametrize("name", list(views()))
def test_any_layout_gives_the_result_of_its_contiguous_copy(name):
    view = views()[name]
    before = view.copy()
    view.flags.writeable = False
    for order, expected in [("bgr", transform_bgr(before, 5, 60)),
                            ("rgb", transform_bgr(before[..., ::-1], 5, 60)[..., ::-1])]:
        assert np.array_equal(image_filter.apply(view, 5, 60, order=order), expected)
    assert np.array_equal(view, before)


def grey_result(grey, brightness, contrast):
    return transform_bgr(np.repeat(grey[..., None], 3, axis=2), brightness, contrast)[..., 1]


@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_grey_and_alpha(order):
    # Grey is filtered as three equal channels; alpha is passed through.
    grey = random_image(6, 5, seed=8)[..., 0]
    assert np.array_equal(image_filter.apply(grey, 4, 50, order=order), grey_result(grey, 4, 50))
    single = image_filter.apply(grey[..., None], 4, 50, order=order)
    assert single.shape == (6, 5, 1) and np.array_equal(single[..., 0], grey_result(grey, 4, 50))

    colour = random_image(6, 5, seed=9)
    alpha = random_image(6, 5, seed=10)[..., :1]
    bgr = colour if order == "bgr" else colour[..., ::-1]
    expected = transform_bgr(bgr, 4, 50)
    expected = expected if order == "bgr" else expected[..., ::-1]
    with_alpha = np.concatenate([colour, alpha], axis=2)
    result = image_filter.apply(with_alpha, 4, 50, order=order)
    assert np.array_equal(result[..., :3], expected)
    assert np.array_equal(result[..., 3:], alpha)
    # In place, and through a view with its channels reversed (alpha first).
    f = image_filter.Filter()
    f.values = {"brightness": 4, "contrast": 50}
    assert f.process(with_alpha, out=with_alpha, order=order) is with_alpha
    assert np.array_equal(with_alpha, result)


def test_anything_asarray_takes():
    class Picture:  # what PIL images offer
        def __array__(self, dtype=None):
            return np.array([[[10, 20, 30], [200, 100, 0]]], dtype=np.uint8)

    expected = transform_bgr(np.asarray(Picture()), 3, 20)
    assert np.array_equal(image_filter.apply(Picture(), 3, 20), expected)
    assert np.array_equal(image_filter.apply([[[10, 20, 30], [200, 100, 0]]], 3, 20), expected)


def overlapping_outs():
    # (name, source view, out view) of one buffer each.
    def cases():
        buffer = random_image(8, 12, seed=21)
        yield "the same view (in place)", buffer[:, :6], buffer[:, :6]
        buffer = random_image(8, 12, seed=21)
        flat = buffer.reshape(-1)
        yield "three bytes further on", flat[0:240].reshape(8, 10, 3), flat[3:243].reshape(8, 10, 3)
        buffer = random_image(8, 12, seed=21)
        flat = buffer.reshape(-1)
        yield "one byte back", flat[1:241].reshape(8, 10, 3), flat[0:240].reshape(8, 10, 3)
        buffer = random_image(8, 12, seed=21)
        yield "one row down", buffer[:6, :8], buffer[1:7, :8]
        buffer = random_image(8, 12, seed=21)
        yield "upside down onto itself", buffer[:, :8], buffer[::-1, :8]
        buffer = random_image(8, 12, seed=21)
        yield "channels reversed onto itself", buffer[:, :8], buffer[:, :8, ::-1]
        buffer = random_image(8, 12, seed=21)
        yield "interleaved columns", buffer[:, ::2], buffer[:, 1::2]
        # Rows of the filter's own length (a multiple of four bytes), where
        # the filter could work in the buffers themselves.
        flat = random_image(8, 9, seed=21).reshape(-1)
        yield "the filter's rows, three bytes further on", flat[0:192].reshape(8, 8, 3), \
            flat[3:195].reshape(8, 8, 3)
        flat = random_image(8, 9, seed=21).reshape(-1)
        yield "the filter's rows, a row back", flat[24:216].reshape(8, 8, 3), flat[0:192].reshape(8, 8, 3)
        flat = random_image(1, 12, seed=21).reshape(-1)
        yield "one row, a pixel further on", flat[0:30].reshape(1, 10, 3), flat[3:33].reshape(1, 10, 3)
    return list(cases())


@pytest.mark.parametrize("name, source, out", overlapping_outs(), ids=[c[0] for c in overlapping_outs()])
@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_out_overlapping_the_source(name, source, out, order):
    # The result is that of the source as it was before anything was written.
    before = source.copy()
    expected = transform_bgr(before if order == "bgr" else before[..., ::-1], -4, 25)
    expected = expected if order == "bgr" else expected[..., ::-1]
    f = image_filter.Filter()
    f.values = {"brightness": -4, "contrast": 25}
    assert f.process(source, out=out, order=order) is out
    assert np.array_equal(out, expected)


def test_out_into_a_view():
    f = image_filter.Filter()
    f.values = {"brightness": -4, "contrast": 25}
    source = random_image(6, 5, seed=1)
    expected = transform_bgr(source, -4, 25)
    # Into a window of a larger array: nothing around it is touched.
    canvas = np.full((10, 10, 3), 77, dtype=np.uint8)
    f.process(source, out=canvas[2:8, 3:8])
    assert np.array_equal(canvas[2:8, 3:8], expected)
    canvas[2:8, 3:8] = 77
    assert (canvas == 77).all()
    # A column-strided out.
    wide = np.zeros((6, 10, 3), dtype=np.uint8)
    f.process(source, out=wide[:, ::2])
    assert np.array_equal(wide[:, ::2], expected)
    assert not wide[:, 1::2].any()


@pytest.mark.parametrize("image, text", [
    (np.zeros((4, 4, 3), dtype=np.uint16), "uint16"),
    (np.zeros((4, 4, 3), dtype=np.float32), "float32"),
    (np.zeros((4, 4, 3), dtype=bool), "bool"),
    ([[[1, 2, 300]]], "int64"),  # a list is converted only when every value fits
    ("pixels", "<U6"),
    (np.zeros((4, 4, 2), dtype=np.uint8), "(4, 4, 2)"),
    (np.zeros((4, 4, 3, 1), dtype=np.uint8), "(4, 4, 3, 1)"),
    (np.zeros(4, dtype=np.uint8), "(4,)"),
])
def test_wrong_images_are_value_errors_naming_what_was_given(image, text):
    with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
        image_filter.apply(image)


def test_wrong_out_and_order():
    image = random_image(2, 2, seed=0)
    f = image_filter.Filter()
    frozen = image.copy()
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        f.process(image, out=frozen)
    with pytest.raises(ValueError, match=r"\(3, 2, 3\)"):
        f.process(image, out=np.zeros((3, 2, 3), dtype=np.uint8))
    with pytest.raises(ValueError, match="uint8"):
        f.process(image, out=np.zeros((2, 2, 3), dtype=np.int16))
    with pytest.raises(ValueError, match="order"):
        image_filter.apply(image, order="bgra")


def test_empty_images():
    for shape in [(0, 4, 3), (4, 0, 3), (0, 4), (3, 0, 4)]:
        assert image_filter.apply(np.zeros(shape, dtype=np.uint8), 9, 9).shape == shape


# A fresh interpreter runs SETUP, then caps its address space a little
# above what it has mapped so far and runs CALL, printing what it raised.
# The arrays exist before the cap: the allocation that fails is the C
# library's own.
OUT_OF_MEMORY = """
import resource, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import image_filter
from image_filter import _files
{setup}
with open("/proc/self/statm") as statm:
    mapped = int(statm.read().split()[0]) * resource.getpagesize()
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
resource.setrlimit(resource.RLIMIT_AS, (mapped + (16 << 20), hard))
try:
    {call}
except Exception as error:
    print(f"{{type(error).__name__}}: {{error}}")
else:
    print("nothing raised")
"""

# A destination laid out other than as the filter's rows (a transposed
# view), so that the library copies the image into rows of its own: 48 MB.
PROCESS_SETUP = """
f = image_filter.Filter()
def transposed_out(image):
    return np.empty((image.shape[1], image.shape[0], 3), np.uint8).transpose(1, 0, 2)
small = np.zeros((4, 4, 3), np.uint8)
f.process(small, out=transposed_out(small))
image = np.zeros((4000, 4000, 3), np.uint8)
out = transposed_out(image)
"""


@pytest.mark.parametrize("setup, call, raised", [
    pytest.param(PROCESS_SETUP, "f.process(image, out=out)",
                 "MemoryError: out of memory for the image's rows", id="process"),
    # The file's name alone is more than the cap leaves.
    pytest.param("_files.library()\npath = b'x' * (48 << 20)", "_files.ImageFile(path)",
                 "MemoryError: out of memory", id="image_file",
                 marks=pytest.mark.skipif(not os.environ.get("IMAGE_FILTER_FILES_LIBRARY"),
                                          reason="IMAGE_FILTER_FILES_LIBRARY not given")),
])
def test_the_libraries_running_out_of_memory_is_a_memory_error(setup, call, raised):
    package = os.path.dirname(os.path.dirname(os.path.abspath(image_filter.__file__)))
    script = OUT_OF_MEMORY.format(setup=setup, call=call)
    result = subprocess.run([sys.executable, "-c", script, package], capture_output=True,
                            text=True, check=True)
    assert result.stdout.strip() == raised


def test_identifier_settings_and_values():
    f = image_filter.Filter("brightness_contrast")
    assert f.id == "KOVR"
    f.settings = "KOVR BRIGHTNESS10 CONTRAST-20;"
    assert f.settings == "KOVR BRIGHTNESS10 CONTRAST-20;"
    assert f.values == {"brightness": 10, "contrast": -20}
    f.values = {"contrast": 5}
    assert f.values == {"brightness": 10, "contrast": 5}
    with pytest.raises(ValueError, match="no record"):
        f.settings = "KOVR BRIGHTNESS3"
    with pytest.raises(ValueError, match="zero byte"):
        f.settings = "KOVR BRIGHTNESS3\0;"
    for bad in [{"brightness": 2**31}, {"brightness": -2**31 - 1}, {"brightness": 1.5},
                {"brightness": True}, {"bright ness": 1}]:
        with pytest.raises(ValueError):
            f.values = bad
    assert f.values == {"brightness": 10, "contrast": 5}
    f.values = {"brightness": -2**31, "contrast": 2**31 - 1}  # the 32-bit ends
    assert f.values == {"brightness": -2**31, "contrast": 2**31 - 1}
    f.close()
    with pytest.raises(ValueError, match="closed"):
        f.settings


def test_parameters_by_name_from_the_manifest():
    f = image_filter.Filter()
    assert [p.name for p in f.parameters] == ["brightness", "contrast"]
    brightness = f.parameters[0]
    assert (brightness.keyword, brightness.type, brightness.default) == (" BRIGHTNESS", "int32", 0)
    assert (brightness.record_minimum, brightness.record_maximum) == (-2**31, 2**31 - 1)
    assert brightness.minimum < 0 < brightness.maximum and brightness.description
    assert f.name and f.description and f.version
    image = random_image(5, 4, seed=12)
    expected = transform_bgr(image, 6, -15)
    assert np.array_equal(image_filter.apply(image, contrast=-15, brightness=6), expected)
    assert np.array_equal(image_filter.apply(image, 6, -15), expected)  # in the manifest's order
    assert np.array_equal(image_filter.apply(image, 6), transform_bgr(image, 6, 0))
    for call in [lambda: image_filter.apply(image, brightnes=6),
                 lambda: setattr(f, "values", {"contrast": 3, "brightnes": 6})]:
        with pytest.raises(ValueError, match='no parameter "brightnes" .*brightness, contrast'):
            call()
    assert f.values == {"brightness": 0, "contrast": 0}  # nothing applied
    with pytest.raises(TypeError, match="brightness given twice"):
        image_filter.apply(image, 6, brightness=6)
    with pytest.raises(TypeError, match="3 values in order"):
        image_filter.apply(image, 1, 2, 3)


@pytest.mark.skipif(not os.environ.get("PARAMETERLESS_MODULE"), reason="PARAMETERLESS_MODULE not given")
def test_a_module_without_a_manifest_takes_records_and_keywords():
    f = image_filter.Filter(os.environ["PARAMETERLESS_MODULE"])
    assert f.parameters == () and f.name is None and f.version is None
    f.values = {"anything": 3}  # by keyword: what the record holds is the module's business
    assert f.settings.startswith(f.id)
    image = random_image(3, 3, seed=2)
    assert np.array_equal(image_filter.apply(image, module=os.environ["PARAMETERLESS_MODULE"]), image)
    with pytest.raises(TypeError, match="0 parameters"):
        image_filter.apply(image, 5, module=os.environ["PARAMETERLESS_MODULE"])


def test_module_lookup(tmp_path, monkeypatch):
    f = image_filter.Filter()  # the default module, found through IMAGE_FILTER_PATH
    assert f.path.endswith("/brightness_contrast.so") and f.id == "KOVR"
    monkeypatch.setenv("IMAGE_FILTER_PATH", str(tmp_path))
    with pytest.raises(image_filter.ModuleLoadError,
                       match="^brightness_contrast: no such module.*" + str(tmp_path / "brightness_contrast.so")):
        image_filter.Filter("brightness_contrast")
    # A path with a slash is never searched for.
    with pytest.raises(image_filter.ModuleLoadError, match="^./brightness_contrast.so: "):
        image_filter.Filter("./brightness_contrast.so")
    (tmp_path / "text.so").write_text("not a library")
    with pytest.raises(image_filter.ModuleLoadError, match="not a loadable shared library"):
        image_filter.Filter("text")
    with pytest.raises(ValueError, match="module"):
        image_filter.Filter("")


def test_threads_process_at_once():
    images = [random_image(64, 48, seed=s) for s in range(8)]
    expected = [transform_bgr(image, 3, 40) for image in images]
    results = [None] * len(images)
    shared = image_filter.Filter()
    shared.values = {"brightness": 3, "contrast": 40}

    def work(i):
        own = image_filter.Filter()
        own.values = {"brightness": 3, "contrast": 40}
        for _ in range(20):
            results[i] = own.process(images[i]) if i % 2 else shared.process(images[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result, want in zip(results, expected):
        assert np.array_equal(result, want)
