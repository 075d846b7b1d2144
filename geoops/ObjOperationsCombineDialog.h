// The combine and erase dialog (template 10187): destination layer, working system and the two
// options; OK runs the command with one undo step.
#pragma once
#include "geoops/ObjectsOperations.h"
#include "platform/ui/Dialog.h"

class CPlainMap;

class CObjOperationsCombineDialog : public plat::CDialog {
public:
    enum : UINT { kTemplate = 10187 };

    // The map may be null (then nothing is redrawn); the lists stay the caller's.
    CObjOperationsCombineDialog(CPlainMap* map, const SObjOperationsInput& input, int code, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    CGisError* CombineObjects(CVectorGeoLayer* destination, const CGeoProjection* working);
    CGisError* EraseObjects();

    const SObjOperationsChoices& Choices() const { return m_choices; }
    // What the last command returned (it was logged when raised).
    CGisError* LastError() const { return m_error; }

private:
    CPlainMap* m_map;
    SObjOperationsInput m_input;
    int m_code;
    SObjOperationsChoices m_choices;
    CGisError* m_error = nullptr;
};

// The disaggregate dialog (template 10156): primitives (11138, mode 1), parts with their holes
// (11139, mode 2) or every ring alone (11564, mode 3).
class CDisaggregateDialog : public plat::CDialog {
public:
    enum : UINT { kTemplate = 10156 };
    explicit CDisaggregateDialog(QWidget* parent = nullptr) : plat::CDialog(kTemplate, parent) {}

    bool OnInitDialog() override;
    void OnOK() override;

    int CheckedId() const { return m_checked; }
    int Mode() const { return m_checked == 11139 ? 2 : m_checked == 11564 ? 3 : 1; }

private:
    int m_checked = 11138;
};
