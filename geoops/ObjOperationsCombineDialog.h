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
