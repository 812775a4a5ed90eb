#include "heif_canvas.h"

#include <cstring>
#include <map>

namespace image_io {

namespace {

// A bounds-checked big-endian reader over [data, data + size).
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Skip(size_t n) {
        if (n > size_ - at_) return Fail();
        at_ += n;
        return true;
    }
    // n bytes (0 to 8) as an unsigned number.
    uint64_t Read(size_t n) {
        if (n > 8 || n > size_ - at_) {
            Fail();
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) value = value << 8 | data_[at_ + i];
        at_ += n;
        return value;
    }
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    size_t left() const { return size_ - at_; }
    const uint8_t* here() const { return data_ + at_; }

private:
    bool Fail() {
        ok_ = false;
        at_ = size_;
        return false;
    }
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct Box {
    char type[5] = {};
    const uint8_t* body = nullptr;  // after the header
    size_t size = 0;                // of the body
};

// The next box of `r`, or false at the end or on a box that does not fit.
bool NextBox(Reader& r, Box& box) {
    if (r.left() < 8) return false;
    const uint8_t* start = r.here();
    uint64_t size = r.Read(4);
    std::memcpy(box.type, start + 4, 4);
    r.Skip(4);
    size_t header = 8;
    if (size == 1) {
        size = r.Read(8);
        header = 16;
    } else if (size == 0) {
        size = r.left() + 8;
    }
    if (!r.ok() || size < header || size - header > r.left()) return false;
    box.body = start + header;
    box.size = static_cast<size_t>(size - header);
    r.Skip(box.size);
    return true;
}

struct Location {
    unsigned method = 0;  // 0: in the file, 1: in the idat box
    uint64_t offset = 0, length = 0;
};

// Item types from iinf (infe version 2 and 3).
void ReadItemTypes(const Box& iinf, std::map<uint32_t, std::string>& types) {
    Reader r(iinf.body, iinf.size);
    const uint64_t version = r.Read(1);
    r.Skip(3);
    r.Skip(version == 0 ? 2 : 4);  // the entry count; the boxes say as much
    Box infe;
    while (r.ok() && NextBox(r, infe)) {
        if (std::strcmp(infe.type, "infe") != 0) continue;
        Reader e(infe.body, infe.size);
        const uint64_t v = e.Read(1);
        e.Skip(3);
        if (v < 2) continue;
        const auto id = static_cast<uint32_t>(e.Read(v == 2 ? 2 : 4));
        e.Skip(2);  // protection index
        if (e.left() < 4 || !e.ok()) continue;
        types[id] = std::string(reinterpret_cast<const char*>(e.here()), 4);
    }
}

// Each item's first extent, from iloc.
void ReadLocations(const Box& iloc, std::map<uint32_t, Location>& locations) {
    Reader r(iloc.body, iloc.size);
    const uint64_t version = r.Read(1);
    r.Skip(3);
    const uint64_t sizes = r.Read(1), more = r.Read(1);
    const size_t offsetSize = static_cast<size_t>(sizes >> 4), lengthSize = sizes & 15;
    const size_t baseSize = static_cast<size_t>(more >> 4);
    const size_t indexSize = version == 1 || version == 2 ? (more & 15) : 0;
    const uint64_t count = r.Read(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && r.ok(); ++i) {
        const auto id = static_cast<uint32_t>(r.Read(version < 2 ? 2 : 4));
        Location location;
        if (version == 1 || version == 2) location.method = r.Read(2) & 15;
        r.Skip(2);  // data reference index
        const uint64_t base = r.Read(baseSize);
        const uint64_t extents = r.Read(2);
        for (uint64_t e = 0; e < extents && r.ok(); ++e) {
            r.Skip(indexSize);
            const uint64_t offset = r.Read(offsetSize), length = r.Read(lengthSize);
            if (e == 0) {
                location.offset = base + offset;
                location.length = length;
            }
        }
        if (r.ok() && extents > 0) locations[id] = location;
    }
}

// The largest width and height any image size property ("ispe") in ipco
// gives; 0 when there is none.
void LargestSizes(const Box& iprp, uint64_t& width, uint64_t& height) {
    Reader r(iprp.body, iprp.size);
    Box ipco;
    while (NextBox(r, ipco)) {
        if (std::strcmp(ipco.type, "ipco") != 0) continue;
        Reader properties(ipco.body, ipco.size);
        Box property;
        while (NextBox(properties, property)) {
            if (std::strcmp(property.type, "ispe") != 0) continue;
            Reader p(property.body, property.size);
            p.Skip(4);
            const uint64_t w = p.Read(4), h = p.Read(4);
            if (!p.ok()) continue;
            if (w > width) width = w;
            if (h > height) height = h;
        }
    }
}

struct Canvas {
    uint64_t width = 0, height = 0;
    uint64_t rows = 0, columns = 0;  // of a grid's tiles
};

// The canvas a grid or overlay descriptor declares; false when too short.
bool CanvasOf(const std::string& type, const uint8_t* p, size_t n, Canvas& canvas) {
    Reader r(p, n);
    r.Skip(1);  // version
    const bool wide = (r.Read(1) & 1) != 0;
    if (type == "grid") {
        canvas.rows = r.Read(1) + 1;
        canvas.columns = r.Read(1) + 1;
    } else {
        r.Skip(8);  // the fill colour's four 16-bit values
    }
    canvas.width = r.Read(wide ? 4 : 2);
    canvas.height = r.Read(wide ? 4 : 2);
    return r.ok();
}

}  // namespace

std::string CheckHeifCanvases(const uint8_t* data, size_t size, const ImageLimits& limits) {
    Reader file(data, size);
    Box top, meta;
    bool found = false;
    while (NextBox(file, top))
        if (std::strcmp(top.type, "meta") == 0) {
            meta = top;
            found = true;
            break;
        }
    if (!found || meta.size < 4) return "";
    std::map<uint32_t, std::string> types;
    std::map<uint32_t, Location> locations;
    Box idat;
    uint64_t tileWidth = 0, tileHeight = 0;
    Reader r(meta.body + 4, meta.size - 4);
    Box child;
    while (NextBox(r, child)) {
        if (std::strcmp(child.type, "iinf") == 0) ReadItemTypes(child, types);
        if (std::strcmp(child.type, "iloc") == 0) ReadLocations(child, locations);
        if (std::strcmp(child.type, "idat") == 0) idat = child;
        if (std::strcmp(child.type, "iprp") == 0) LargestSizes(child, tileWidth, tileHeight);
    }
    for (const auto& [id, type] : types) {
        if (type != "grid" && type != "iovl") continue;
        const auto where = locations.find(id);
        if (where == locations.end()) continue;
        const Location& l = where->second;
        const uint8_t* base = l.method == 1 ? idat.body : data;
        const size_t available = l.method == 1 ? idat.size : size;
        if (base == nullptr || l.method > 1 || l.offset >= available) continue;
        size_t n = available - static_cast<size_t>(l.offset);
        if (l.length != 0 && l.length < n) n = static_cast<size_t>(l.length);
        Canvas canvas;
        if (!CanvasOf(type, base + l.offset, n, canvas)) continue;
        const std::string problem = CheckDimensions(canvas.width, canvas.height, limits);
        if (!problem.empty())
            return (type == "grid" ? "grid canvas: " : "overlay canvas: ") + problem;
        // A grid's tiles cover its canvas, which crops them: a canvas wider
        // or taller than its tiles at their largest can reach is no grid.
        if (type == "grid" && tileWidth > 0 &&
            (canvas.width > canvas.columns * tileWidth || canvas.height > canvas.rows * tileHeight))
            return "invalid HEIF data: a grid canvas of " + std::to_string(canvas.width) + " x " +
                   std::to_string(canvas.height) + " that " + std::to_string(canvas.columns) +
                   " x " + std::to_string(canvas.rows) + " tiles of at most " +
                   std::to_string(tileWidth) + " x " + std::to_string(tileHeight) + " cannot cover";
    }
    return "";
}

}  // namespace image_io
