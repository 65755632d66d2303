// The system font's measure, which sizes every dialog. Measuring it makes fontconfig read its
// configuration and Qt list and match every installed font: a few milliseconds with a handful of
// fonts, tens with thousands, and before the first window can show. The player keeps the last
// measure in the user's cache folder, keyed by the font and the screen's resolution, and sizes
// its first window by it; once that window is painted the font is measured for real, and a
// measure that has changed (fonts installed or removed) re-sizes the open windows and is kept.
#include "common/bounded_file.h"
#include "common/replace_file.h"
#include "platform/pm/internal.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace pm {

namespace {

// The measure in use, for one font at one resolution.
struct Measure {
    std::string key;
    DialogUnits units;
    bool checked; // measured this run, not only kept from an earlier one
};

// Window thread, as everything here.
std::optional<Measure>& known() {
    static std::optional<Measure> measure;
    return measure;
}
bool keeping = false;

// A kept measure is a line of the font's key and its two sizes, each written exactly.
constexpr std::size_t KEPT_LIMIT = 4096;

std::optional<fs::path> kept_path() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        return fs::path(cache) / "spindle" / "font-measure";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home) / ".cache" / "spindle" / "font-measure";
    }
    return std::nullopt;
}

std::string key_of(const QFont& font) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen == nullptr ? 0.0 : screen->logicalDotsPerInchY();
    return font.toString().toStdString() + "@" + std::to_string(dpi);
}

DialogUnits measured(const QFont& font) {
    await_fonts();
    const QFontMetricsF metrics(font);
    return DialogUnits{metrics.averageCharWidth(), metrics.height()};
}

std::optional<DialogUnits> read_kept(const std::string& key) {
    const std::optional<fs::path> path = kept_path();
    if (!path) {
        return std::nullopt;
    }
    const std::optional<std::string> text = read_bounded_file(*path, KEPT_LIMIT);
    if (!text || text->compare(0, key.size() + 1, key + "\t") != 0) {
        return std::nullopt;
    }
    const char* sizes = text->c_str() + key.size() + 1;
    char* end = nullptr;
    const double width = std::strtod(sizes, &end);
    if (end == sizes || *end != '\t') {
        return std::nullopt;
    }
    const char* second = end + 1;
    const double height = std::strtod(second, &end);
    if (end == second || *end != '\n' || !(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    return DialogUnits{width, height};
}

void keep(const std::string& key, const DialogUnits& units) {
    const std::optional<fs::path> path = kept_path();
    if (!path || key.find_first_of("\t\n") != std::string::npos) {
        return;
    }
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    const std::string target = path->string();
    common::replace_file(common::Replacement{target,
                                             target + ".new",
                                             S_IRUSR | S_IWUSR,
                                             [&](std::FILE* file) {
                                                 return std::fprintf(file, "%s\t%.17g\t%.17g\n",
                                                                     key.c_str(), units.charWidth,
                                                                     units.charHeight) > 0;
                                             },
                                             {}});
}

} // namespace

bool operator==(const DialogUnits& a, const DialogUnits& b) {
    return a.charWidth == b.charWidth && a.charHeight == b.charHeight;
}

void keep_font_measure(bool keep) {
    keeping = keep;
    known().reset();
}

bool font_measure_kept() {
    const std::optional<fs::path> path = kept_path();
    std::error_code error;
    return path && fs::is_regular_file(*path, error);
}

DialogUnits measure_of(const QFont& font) {
    const std::string key = key_of(font);
    std::optional<Measure>& measure = known();
    if (measure && measure->key == key) {
        return measure->units;
    }
    if (keeping) {
        if (const std::optional<DialogUnits> kept = read_kept(key)) {
            measure = Measure{key, *kept, false};
            return *kept;
        }
    }
    measure = Measure{key, measured(font), true};
    if (keeping) {
        keep(key, measure->units);
    }
    return measure->units;
}

void check_font_measure() {
    std::optional<Measure>& measure = known();
    if (!measure || measure->checked) {
        return;
    }
    const QFont font = QApplication::font();
    if (key_of(font) != measure->key) {
        return; // the font itself has changed: the next measure is taken afresh
    }
    measure->checked = true;
    const DialogUnits now = measured(font);
    if (now == measure->units) {
        return;
    }
    measure->units = now;
    keep(measure->key, now);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<Dialog*>(window)) {
            dialog->layOut(now);
        }
    }
}

} // namespace pm
