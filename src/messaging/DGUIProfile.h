#pragma once

#include "common/Exceptions.h"
#include "dataset/ClientDataSet.h"

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariant>

#include <vector>

namespace kv {

// The GUI profile store. It adds nothing to what every interface offers; the store itself is
// TdmGUIProfile.
class IGUIProfile {
public:
    static constexpr const char* kIID = "{E7B15453-9F78-42EB-A8FB-CA0E7A77C047}";

protected:
    ~IGUIProfile() = default;
};

// The in-memory profile lists, open and empty from creation, without a provider: the general
// list (cdsGUIPROFILES) and the private one (cdsPRIVATEPROFILES), both with the fields
// fldCLASSTYPE, fldPROFILEID, fldPROFILENAME (texts of 30, 38 and 30 characters),
// fldPROFILEDESCR and fldGUI (binary). Profiles themselves live in "*.prf" files.
class TdmGUIProfile : public IGUIProfile {
public:
    TdmGUIProfile();

    dataset::ClientDataSet cdsGUIPROFILES;
    dataset::ClientDataSet cdsPRIVATEPROFILES;
};

// The program's profile store, made on the first call; it lives until the process ends.
IGUIProfile& GUIProfile();

// The platform's GUI settings service: reads and writes a component's settings by ID. Its
// contract is known; the agent obtains no proxy for it and never calls it.
class IGUIService {
public:
    virtual QVariant readComponent(const QString& ID) = 0;
    virtual void writeComponent(const QString& ID, const QVariant& sIN) = 0;

protected:
    ~IGUIService() = default;
};

// How IGUIService travels: SOAP 1.1 RPC/encoded, one row per operation.
struct GUIServiceContract {
    struct Parameter {
        const char* name;
        const char* xsdType;
    };
    struct Operation {
        const char* name;
        std::vector<Parameter> parameters;
        const char* resultType; // nullptr for none
    };
    const char* iid;
    const char* targetNamespace;
    // The SOAPAction with "%operationName%" where the operation's name goes.
    const char* soapActionPattern;
    const char* encoding;
    std::vector<Operation> operations;

    // "urn:GUIServiceIntf-IGUIService#readComponent" for "readComponent".
    QString soapAction(const QString& operation) const;
};

// The registered contract of IGUIService.
const GUIServiceContract& guiServiceContract();

// A GUI profile that cannot be read or does not belong to the window it is applied to.
KV_DECLARE_EXCEPTION(EGUIProfileError, Exception);

// One column of a grid in a profile: logical is the column's index in its model, visual the
// place the user moved it to.
struct TGUIProfileColumn {
    int logical = 0;
    int visual = 0;
    int width = 0;
    bool visible = true;
    QString caption;
    bool operator==(const TGUIProfileColumn&) const = default;
};

// A grid's layout, under its component name; sortColumn -1 for unsorted.
struct TGUIProfileGrid {
    QString name;
    int sortColumn = -1;
    bool sortDescending = false;
    std::vector<TGUIProfileColumn> columns;
    bool operator==(const TGUIProfileGrid&) const = default;
};

// A tab bar's selected tab, by its text (empty for none).
struct TGUIProfileTabs {
    QString name;
    QString current;
    bool operator==(const TGUIProfileTabs&) const = default;
};

// What a "*.prf" file keeps of a window.
struct TGUIProfileLayout {
    QString classType;
    QPoint position;
    QSize size;
    bool maximized = false;
    std::vector<TGUIProfileGrid> grids;
    std::vector<TGUIProfileTabs> tabs;
    bool operator==(const TGUIProfileLayout&) const = default;
};

// The profile file format, version 1: UTF-8 text in lines (LF, or CR LF when read).
//
//   KVEBIZ-GUI-PROFILE 1
//   class=TfrmONLINEUSERS
//   position=0,30
//   size=332,482
//   maximized=no
//
//   [grid grid]
//   sort=0,descending
//   column=0,0,20,shown,Status
//   column=1,2,129,shown,First name
//   column=2,1,127,hidden,Last name
//
//   [tabs tcMESSAGEQS]
//   current=Bob Brown
//
// The first line names the format and its version. The window part (class, position, size
// required; maximized "yes" or "no") comes before any section. A grid section has one column
// line per model column: logical index, visual position, width, "shown" or "hidden", caption
// (the rest of the line); the logical indexes and visual positions each run from 0 without a
// gap. Blank lines and lines starting with "#" are skipped. In names, captions and tab texts
// a backslash, "]" and control characters are written as "\xHH". Anything else is refused.
inline constexpr int kGUIProfileFormatVersion = 1;
// Largest profile file read.
inline constexpr qsizetype kMaxGUIProfileBytes = 1024 * 1024;

QByteArray writeGUIProfile(const TGUIProfileLayout& layout);
// Throws EGUIProfileError "line <n>: <what>" for anything that is not a whole, valid profile.
TGUIProfileLayout readGUIProfile(const QByteArray& bytes);
// Replaces fileName in one step; EOSError when it cannot be written.
void saveGUIProfileFile(const QString& fileName, const TGUIProfileLayout& layout);
// Throws EFOpenError when the file cannot be read, EGUIProfileError "The GUI profile
// "<file>" cannot be used: <what>." when it is not a valid profile.
TGUIProfileLayout loadGUIProfileFile(const QString& fileName);

} // namespace kv
