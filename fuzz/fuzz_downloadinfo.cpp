// Bytes as the update site's "downloadinfo.xml": parsed and walked as the update dialog does,
// with the package checks of every listed version's distributions.
#include "app/UpdateDialog.h"
#include "foundation/xml/XmlNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Parses the input as an XML tree, then walks its versions twice, with the show flag off and on,
// against a fixed installed version and two modules. After each successful walk it visits the
// distributions of every version in the tree, not just those put in listed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode());
    if (!root->LoadUtf8(reinterpret_cast<const char*>(data), qsizetype(size))) return 0;
    const std::vector<SUpdateModule> modules{{QStringLiteral("Main"), QStringLiteral("Main"), true},
                                             {QStringLiteral("Tools.so"), QStringLiteral("Tools"), false}};
    std::vector<int> listed;
    int def = -1;
    for (bool show : {false, true}) {
        if (!WalkUpdateVersions(root.get(), CVersionInfo(1, 2, 300), show, modules, [](const QString&) {}, listed, def))
            continue;
        const _tagXMLNode* versions = root->GetChild(u"Versions");
        // A missing Versions or Distributions node gives a null pointer, which ends the loop
        // before its child count is read.
        for (int i = 0; versions && i < versions->GetChildCount(); ++i) {
            const _tagXMLNode* d = versions->GetChild(i)->GetChild(u"Distributions");
            for (int k = 0; d && k < d->GetChildCount(); ++k) {
                QByteArray sha;
                int64_t bytes = -1;
                ReadPackageChecks(d->GetChild(k), &sha, &bytes);
                // The answer is dropped; the call only exercises the name check on whatever URL
                // the input holds.
                if (const QString* url = d->GetChild(k)->GetChildValue(u"DownloadURL")) IsBarePackageName(*url);
            }
        }
    }
    return 0;
}
