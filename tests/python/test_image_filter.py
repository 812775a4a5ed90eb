"""The Python package against the transform's definition, on arrays of
every layout NumPy hands out."""

import os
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
    result = image_filter.apply(rgb, brightness, contrast, order="rgb")
    assert np.array_equal(result, expected[..., ::-1])
    # Not a symmetric filter: RGB data taken as BGR weighs the wrong channels.
    if contrast:
        assert not np.array_equal(image_filter.apply(rgb, brightness, contrast), result)


def views():
    big = random_image(20, 30, seed=5)
    return {
        "cropped": big[3:12, 4:11],  # rows longer than the pixels
        "every other column": big[:9, ::2],
        "upside down": big[9:0:-1, :7],
        "channels reversed": big[:9, :7, ::-1],
        "fortran order": np.asfortranarray(big[:9, :7]),
        "odd packed rows": np.ascontiguousarray(big[:9, :5]),  # 15-byte rows
    }


@pytest.mark.parametrize("name", list(views()))
def test_any_layout_gives_the_result_of_its_contiguous_copy(name):
    view = views()[name]
    before = view.copy()
    view.flags.writeable = False
    result = image_filter.apply(view, 5, 60)
    assert np.array_equal(result, transform_bgr(before, 5, 60))
    assert np.array_equal(view, before)


def test_out_in_place_and_into_a_view():
    image = random_image(6, 5, seed=1)
    expected = transform_bgr(image, -4, 25)
    f = image_filter.Filter()
    f.values = {"brightness": -4, "contrast": 25}
    assert f.process(image, out=image) is image
    assert np.array_equal(image, expected)

    # Into a window of a larger array: nothing around it is touched.
    source = random_image(6, 5, seed=1)
    canvas = np.full((10, 10, 3), 77, dtype=np.uint8)
    f.process(source, out=canvas[2:8, 3:8])
    assert np.array_equal(canvas[2:8, 3:8], expected)
    canvas[2:8, 3:8] = 77
    assert (canvas == 77).all()

    # A column-strided out is filled through a copy.
    wide = np.zeros((6, 10, 3), dtype=np.uint8)
    f.process(source, out=wide[:, ::2])
    assert np.array_equal(wide[:, ::2], expected)
    assert not wide[:, 1::2].any()


@pytest.mark.parametrize("array, text", [
    (np.zeros((4, 4, 3), dtype=np.uint16), "uint16"),
    (np.zeros((4, 4, 3), dtype=np.float32), "float32"),
    (np.zeros((4, 4), dtype=np.uint8), "(4, 4)"),
    (np.zeros((4, 4, 4), dtype=np.uint8), "(4, 4, 4)"),
    ([[[1, 2, 3]]], "list"),
])
def test_wrong_arrays_are_value_errors_naming_what_was_given(array, text):
    with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
        image_filter.apply(array)


def test_wrong_out_and_order():
    image = random_image(2, 2, seed=0)
    f = image_filter.Filter()
    frozen = image.copy()
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        f.process(image, out=frozen)
    with pytest.raises(ValueError, match=r"\(3, 2, 3\)"):
        f.process(image, out=np.zeros((3, 2, 3), dtype=np.uint8))
    with pytest.raises(ValueError, match="order"):
        image_filter.apply(image, order="bgra")


def test_empty_images():
    for shape in [(0, 4, 3), (4, 0, 3)]:
        assert image_filter.apply(np.zeros(shape, dtype=np.uint8), 9, 9).shape == shape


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
    for bad in [{"brightness": 2**31}, {"brightness": 1.5}, {"bright ness": 1}]:
        with pytest.raises(ValueError):
            f.values = bad
    assert f.values == {"brightness": 10, "contrast": 5}
    f.close()
    with pytest.raises(ValueError, match="closed"):
        f.settings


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
