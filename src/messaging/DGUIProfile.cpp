/*
 * Turns the layout of a window with its grids and tab sets into a text profile and back, and holds
 * the profile datasets and the description of a SOAP service. Saving runs from saveGUIProfileFile
 * through writeGUIProfile, which escapes names and captions, to the file. Loading runs from
 * loadGUIProfileFile through readGUIProfile, which checks size and encoding, to a ProfileReader,
 * which takes the text line by line. The section the reader is in decides what a key means, so the
 * window's keys have to come before the first section. A fault in the text ends in fail, which
 * throws EGUIProfileError with a line number.
 */
#include "messaging/DGUIProfile.h"

#include "os/AtomicFile.h"
#include "os/ReadFile.h"

#include <QStringDecoder>

#include <algorithm>
#include <set>

namespace kv {

using dataset::FieldDef;

namespace {

// Both datasets of TdmGUIProfile get their fields here, so their records have the same shape.
void addProfileFields(dataset::ClientDataSet& dataSet, const QString& name) {
    dataSet.setName(name);
    dataSet.addField(FieldDef::text(QStringLiteral("fldCLASSTYPE"), 30));
    dataSet.addField(FieldDef::text(QStringLiteral("fldPROFILEID"), 38));
    dataSet.addField(FieldDef::text(QStringLiteral("fldPROFILENAME"), 30));
    dataSet.addField(FieldDef::blob(QStringLiteral("fldPROFILEDESCR")));
    dataSet.addField(FieldDef::blob(QStringLiteral("fldGUI")));
    dataSet.createDataSet();
}

const QLatin1String kMagic("KVEBIZ-GUI-PROFILE");
// Holds for the window class as well as for section names, which are measured after unescaping.
constexpr int kMaxNameLength = 255;
constexpr int kMaxTextLength = 1024;
constexpr int kMaxColumns = 1000;
// Seven digits at most: number refuses more than eight, so a larger limit here must stay within
// that.
constexpr int kMaxCoordinate = 1000000;
constexpr int kMaxExtent = 100000;

// Never returns, so callers use it in the middle of a check and go on as if the check had passed.
// The text has no full stop, because loadGUIProfileFile puts the message inside a sentence of its
// own.
[[noreturn]] void fail(int line, const QString& what) {
    throw EGUIProfileError(QStringLiteral("line %1: %2").arg(line).arg(what));
}

// Keeps a name or caption on one line and inside its brackets: a line feed becomes \x0a, "]"
// becomes \x5d and the backslash itself \x5c, so unescape can tell an escape from plain text.
// Characters above 0x7f stay as they are and are written as UTF-8.
QString escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\' || c == u']' || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Reverses escape, but takes any \xHH, also for characters that escape leaves alone: "a\x5db" and
// "a\x5Db" both give "a]b". Raw control characters are refused, so a stray tab in a name is an
// error.
QString unescape(QStringView text, int line) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            fail(line, QStringLiteral("a control character must be written as \\xHH"));
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        // The last digit sits at i + 3, so that index has to exist before the three characters are
        // looked at; "\x5" at the end of a text fails here.
        if (i + 3 >= text.size() || text[i + 1] != u'x' || !isHexDigit(text[i + 2]) ||
            !isHexDigit(text[i + 3])) {
            fail(line, QStringLiteral("a backslash must start \\xHH"));
        }
        // Both digits were checked above, so the conversion cannot fail and needs no ok flag.
        out += QChar(char16_t(text.mid(i + 2, 2).toUInt(nullptr, 16)));
        // With the loop's own step this passes all four characters of the escape.
        i += 3;
    }
    // Counts the text after decoding: \x5d is one character here, not four.
    if (out.size() > kMaxTextLength) {
        fail(line, QStringLiteral("a text is longer than %1 characters").arg(kMaxTextLength));
    }
    return out;
}

// A whole decimal number from min to max: digits with an optional leading "-", nothing else.
int number(QStringView text, int min, int max, int line, const char* what) {
    // Eight digits make at most 99999999, which fits an int, so toInt cannot overflow. The digit
    // test also turns away what toInt might take, such as a leading "+" or blanks; "-" alone fails
    // because no digits are left.
    const QStringView digits = text.startsWith(u'-') ? text.mid(1) : text;
    bool ok =
        !digits.isEmpty() && digits.size() <= 8 &&
        std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int value = ok ? text.toInt(&ok) : 0;
    if (!ok || value < min || value > max) {
        fail(line, QStringLiteral("%1 must be a whole number from %2 to %3")
                       .arg(QLatin1String(what))
                       .arg(min)
                       .arg(max));
    }
    return value;
}

// Splits value at its first count - 1 commas (the last part keeps its commas).
QList<QStringView> fields(QStringView value, int count, int line, const char* key) {
    // For a column, "0,2,80,shown,Name, first" with count 5 gives "Name, first" as its last part,
    // which is why the caption comes last. Where the last part is a number or a fixed word,
    // surplus values fail in the caller: "10,20,30" as a position leaves "20,30" for y.
    QList<QStringView> parts;
    for (int i = 0; i < count - 1; ++i) {
        const qsizetype comma = value.indexOf(u',');
        if (comma < 0) {
            fail(line, QStringLiteral("%1 needs %2 values separated by commas")
                           .arg(QLatin1String(key))
                           .arg(count));
        }
        parts << value.left(comma);
        value = value.mid(comma + 1);
    }
    parts << value;
    return parts;
}

// Accepts ASCII letters, digits, "_" and ":", the last for names with a namespace such as
// kv::Name. A name within these characters needs no escaping, and writeGUIProfile writes the class
// without it.
bool isClassName(QStringView name) {
    if (name.isEmpty() || name.size() > kMaxNameLength || name[0].isDigit()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_' || c == u':');
    });
}

// Reads one profile; every check is made before anything is returned.
class ProfileReader {
public:
    // Call it once per object: the layout, the section and the sets of seen names are not reset.
    // Lines are split at LF and a CR before it is dropped, so both kinds of line end work.
    TGUIProfileLayout read(const QString& text) {
        const QList<QStringView> lines = QStringView(text).split(u'\n');
        readFirstLine(lines.value(0));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QStringView line = lines[i];
            if (line.endsWith(u'\r')) {
                line.chop(1);
            }
            m_line = int(i + 1);
            // "#" starts a comment only in the first column; after a blank the line is read as a
            // key.
            if (line.trimmed().isEmpty() || line.startsWith(u'#')) {
                continue;
            }
            if (line.startsWith(u'[')) {
                startSection(line);
            } else {
                readKey(line);
            }
        }
        finish();
        return m_layout;
    }

private:
    enum class Section { Window, Grid, Tabs };

    void readFirstLine(QStringView line) {
        m_line = 1;
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        // The length test asks for the magic, a blank and at least one more character, and it
        // comes before the index so that the index is in range.
        if (!line.startsWith(kMagic) || line.size() < kMagic.size() + 2 ||
            line[kMagic.size()] != u' ') {
            fail(1, QStringLiteral("this is not a GUI profile"));
        }
        const int version = number(line.mid(kMagic.size() + 1), 1, 99999999, 1, "the format");
        // A format other than the current one is refused, older ones included; there is no
        // conversion.
        if (version != kGUIProfileFormatVersion) {
            fail(1, QStringLiteral("format %1 is not the one this agent reads (%2)")
                        .arg(version)
                        .arg(kGUIProfileFormatVersion));
        }
    }

    // Splits at the first blank only, so "[grid Open orders]" is the grid named "Open orders". The
    // new entry becomes the last of its list, and the keys that follow are stored there through
    // back().
    void startSection(QStringView line) {
        if (!line.endsWith(u']')) {
            fail(m_line, QStringLiteral("a section line ends with \"]\""));
        }
        const QStringView inner = line.mid(1, line.size() - 2);
        const qsizetype blank = inner.indexOf(u' ');
        const QStringView kind = blank < 0 ? inner : inner.left(blank);
        const QString name = blank < 0 ? QString() : unescape(inner.mid(blank + 1), m_line);
        if (name.isEmpty() || name.size() > kMaxNameLength) {
            fail(
                m_line,
                QStringLiteral("a section needs a name of 1 to %1 characters").arg(kMaxNameLength));
        }
        if (kind == u"grid") {
            m_section = Section::Grid;
            m_layout.grids.push_back({name, -1, false, {}});
        } else if (kind == u"tabs") {
            m_section = Section::Tabs;
            m_layout.tabs.push_back({name, {}});
        } else {
            fail(m_line, QStringLiteral("unknown section \"%1\"").arg(kind));
        }
        // The kind is part of the entry, so a grid and a tab set may share a name, but two grids
        // may not. The layout already has the second entry by now, which does no harm because fail
        // throws and the layout is never returned.
        if (!m_sections.insert(kind.toString() + u' ' + name).second) {
            fail(m_line, QStringLiteral("the section \"%1\" comes twice").arg(name));
        }
        // Keys are unique per section: each grid may have its own "sort".
        m_keys.clear();
    }

    // Splits at the first "=", so the value may hold more of them. Nothing is trimmed: "class =X"
    // has the key "class " with its blank, which is unknown.
    void readKey(QStringView line) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) {
            fail(m_line, QStringLiteral("expected key=value"));
        }
        const QString key = line.left(equals).toString();
        const QStringView value = line.mid(equals + 1);
        // Kept apart from m_keys, which the next section clears, because finish still asks for the
        // window's keys at the end.
        if (m_section == Section::Window) {
            m_windowKeys.insert(key);
        }
        // A grid has one "column" line per column, so that key may repeat; outside a grid it is
        // refused as unknown.
        if (key != QLatin1String("column") && !m_keys.insert(key).second) {
            fail(m_line, QStringLiteral("\"%1\" comes twice").arg(key));
        }
        switch (m_section) {
        case Section::Window:
            readWindowKey(key, value);
            break;
        case Section::Grid:
            readGridKey(key, value);
            break;
        case Section::Tabs:
            if (key != QLatin1String("current")) {
                fail(m_line, QStringLiteral("unknown key \"%1\"").arg(key));
            }
            m_layout.tabs.back().current = unescape(value, m_line);
            break;
        }
    }

    void readWindowKey(const QString& key, QStringView value) {
        if (key == QLatin1String("class")) {
            if (!isClassName(value)) {
                fail(m_line, QStringLiteral("\"%1\" is not a window class").arg(value));
            }
            m_layout.classType = value.toString();
        } else if (key == QLatin1String("position")) {
            const QList<QStringView> xy = fields(value, 2, m_line, "position");
            m_layout.position = {number(xy[0], -kMaxCoordinate, kMaxCoordinate, m_line, "x"),
                                 number(xy[1], -kMaxCoordinate, kMaxCoordinate, m_line, "y")};
        } else if (key == QLatin1String("size")) {
            const QList<QStringView> wh = fields(value, 2, m_line, "size");
            m_layout.size = {number(wh[0], 1, kMaxExtent, m_line, "the width"),
                             number(wh[1], 1, kMaxExtent, m_line, "the height")};
        } else if (key == QLatin1String("maximized")) {
            if (value != u"yes" && value != u"no") {
                fail(m_line, QStringLiteral("maximized is \"yes\" or \"no\""));
            }
            m_layout.maximized = value == u"yes";
        } else {
            fail(m_line, QStringLiteral("unknown key \"%1\"").arg(key));
        }
    }

    void readGridKey(const QString& key, QStringView value) {
        TGUIProfileGrid& grid = m_layout.grids.back();
        if (key == QLatin1String("sort")) {
            // Leaves the -1 that startSection gave the grid, which stands for unsorted.
            if (value == u"none") {
                return;
            }
            const QList<QStringView> parts = fields(value, 2, m_line, "sort");
            if (parts[1] != u"ascending" && parts[1] != u"descending") {
                fail(m_line, QStringLiteral("the sort order is \"ascending\" or \"descending\""));
            }
            // Only the general limit is checked here, since the column lines usually follow;
            // finish compares with the real number of columns.
            grid.sortColumn = number(parts[0], 0, kMaxColumns - 1, m_line, "the sort column");
            grid.sortDescending = parts[1] == u"descending";
        } else if (key == QLatin1String("column")) {
            if (grid.columns.size() >= size_t(kMaxColumns)) {
                fail(m_line, QStringLiteral("a grid has at most %1 columns").arg(kMaxColumns));
            }
            const QList<QStringView> parts = fields(value, 5, m_line, "column");
            TGUIProfileColumn column;
            column.logical = number(parts[0], 0, kMaxColumns - 1, m_line, "the column");
            column.visual = number(parts[1], 0, kMaxColumns - 1, m_line, "the position");
            // Zero is allowed here, unlike for the window's width and height.
            column.width = number(parts[2], 0, kMaxExtent, m_line, "the width");
            if (parts[3] != u"shown" && parts[3] != u"hidden") {
                fail(m_line, QStringLiteral("a column is \"shown\" or \"hidden\""));
            }
            column.visible = parts[3] == u"shown";
            column.caption = unescape(parts[4], m_line);
            grid.columns.push_back(std::move(column));
        } else {
            fail(m_line, QStringLiteral("unknown key \"%1\"").arg(key));
        }
    }

    // Makes the checks that need the whole text. They belong to no single line, so they report the
    // number after the last line. A missing "maximized" is accepted and leaves the layout's
    // default.
    void finish() {
        const int end = m_line + 1;
        for (const char* key : {"class", "position", "size"}) {
            if (m_windowKeys.count(QString::fromLatin1(key)) == 0) {
                fail(end, QStringLiteral("the window's %1 is missing").arg(QLatin1String(key)));
            }
        }
        for (const TGUIProfileGrid& grid : m_layout.grids) {
            const size_t count = grid.columns.size();
            std::vector<bool> logical(count, false);
            std::vector<bool> visual(count, false);
            for (const TGUIProfileColumn& c : grid.columns) {
                // With count columns, each number below count and none repeated, every number from
                // 0 to count - 1 occurs exactly once. Columns 0 and 2 in a grid of two fail
                // because 2 is not below 2. The casts are sound because number let no negative
                // value through.
                if (size_t(c.logical) >= count || logical[size_t(c.logical)] ||
                    size_t(c.visual) >= count || visual[size_t(c.visual)]) {
                    fail(end, QStringLiteral("the columns of grid \"%1\" do not number from 0 "
                                             "without gaps")
                                  .arg(grid.name));
                }
                logical[size_t(c.logical)] = true;
                visual[size_t(c.visual)] = true;
            }
            // Unsorted grids pass with -1, while a grid without columns fails for any sort column.
            if (grid.sortColumn >= int(count)) {
                fail(end,
                     QStringLiteral("grid \"%1\" is sorted on a column it has not").arg(grid.name));
            }
        }
    }

    TGUIProfileLayout m_layout;
    // Lines before the first section belong to the window, and nothing sets this back to Window
    // later.
    Section m_section = Section::Window;
    std::set<QString> m_keys;
    std::set<QString> m_sections;
    std::set<QString> m_windowKeys;
    int m_line = 0;
};

} // namespace

TdmGUIProfile::TdmGUIProfile() {
    addProfileFields(cdsGUIPROFILES, QStringLiteral("cdsGUIPROFILES"));
    addProfileFields(cdsPRIVATEPROFILES, QStringLiteral("cdsPRIVATEPROFILES"));
}

// The one store is built on the first call and shared by all callers.
IGUIProfile& GUIProfile() {
    static TdmGUIProfile store;
    return store;
}

// For "readComponent" the contract's pattern gives "urn:GUIServiceIntf-IGUIService#readComponent".
QString GUIServiceContract::soapAction(const QString& operation) const {
    return QString::fromLatin1(soapActionPattern)
        .replace(QLatin1String("%operationName%"), operation);
}

const GUIServiceContract& guiServiceContract() {
    static const GUIServiceContract contract{
        "{A96F7A63-DCB6-66CF-989E-941260419C0C}",
        "urn:GUIServiceIntf-IGUIService",
        "urn:GUIServiceIntf-IGUIService#%operationName%",
        "utf-8",
        {
            {"readComponent", {{"ID", "string"}}, "anyType"},
            {"writeComponent", {{"ID", "string"}, {"sIN", "anyType"}}, nullptr},
        },
    };
    return contract;
}

// The output has to stay readable by ProfileReader: the magic line first, then the window's keys,
// then the sections. The blank line before each section is only for people; the reader skips it.
QByteArray writeGUIProfile(const TGUIProfileLayout& layout) {
    QString text = QStringLiteral("%1 %2\n").arg(kMagic).arg(kGUIProfileFormatVersion);
    text += QStringLiteral("class=%1\nposition=%2,%3\nsize=%4,%5\nmaximized=%6\n")
                .arg(layout.classType)
                .arg(layout.position.x())
                .arg(layout.position.y())
                .arg(layout.size.width())
                .arg(layout.size.height())
                .arg(layout.maximized ? QLatin1String("yes") : QLatin1String("no"));
    for (const TGUIProfileGrid& grid : layout.grids) {
        text += QStringLiteral("\n[grid %1]\n").arg(escape(grid.name));
        text += grid.sortColumn < 0 ? QStringLiteral("sort=none\n")
                                    : QStringLiteral("sort=%1,%2\n")
                                          .arg(grid.sortColumn)
                                          .arg(grid.sortDescending ? QLatin1String("descending")
                                                                   : QLatin1String("ascending"));
        for (const TGUIProfileColumn& c : grid.columns) {
            // The caption is filled in last, so a "%1" inside it is not taken for a placeholder.
            text += QStringLiteral("column=%1,%2,%3,%4,%5\n")
                        .arg(c.logical)
                        .arg(c.visual)
                        .arg(c.width)
                        .arg(c.visible ? QLatin1String("shown") : QLatin1String("hidden"))
                        .arg(escape(c.caption));
        }
    }
    for (const TGUIProfileTabs& tabs : layout.tabs) {
        // Both texts go into one arg call, which replaces them in a single pass; with two calls a
        // "%2" in the name would be replaced by the current tab.
        text += QStringLiteral("\n[tabs %1]\ncurrent=%2\n")
                    .arg(escape(tabs.name), escape(tabs.current));
    }
    return text.toUtf8();
}

TGUIProfileLayout readGUIProfile(const QByteArray& bytes) {
    // Checked before decoding, so an oversized input costs no conversion; exactly the limit is
    // still accepted.
    if (bytes.size() > kMaxGUIProfileBytes) {
        fail(1, QStringLiteral("the file is larger than %1 bytes").arg(kMaxGUIProfileBytes));
    }
    // Stateless makes a sequence cut off at the end an error instead of a state kept for more
    // input. The conversion to QString does the decoding, so hasError is meaningful only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError() || text.contains(QChar(0))) {
        fail(1, QStringLiteral("the file is not UTF-8 text"));
    }
    // A byte order mark left in front would keep the first line from starting with the magic.
    if (text.startsWith(QChar(0xfeff))) {
        text.remove(0, 1);
    }
    return ProfileReader().read(text);
}

void saveGUIProfileFile(const QString& fileName, const TGUIProfileLayout& layout) {
    writeFileAtomically(fileName, writeGUIProfile(layout), 0644);
}

TGUIProfileLayout loadGUIProfileFile(const QString& fileName) {
    // Outside the try, so a failure to read the file reaches the caller as it is; only errors in
    // the content get the file name added.
    const QByteArray bytes = readWholeFile(fileName, kMaxGUIProfileBytes);
    try {
        return readGUIProfile(bytes);
    } catch (const EGUIProfileError& e) {
        throw EGUIProfileError(QStringLiteral("The GUI profile \"%1\" cannot be used: %2.")
                                   .arg(fileName, e.message()));
    }
}

} // namespace kv
