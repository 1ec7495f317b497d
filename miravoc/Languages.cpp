/*
 * Reads the installation's three-letter language code and uses it to pick a string id from a row
 * of kLanguageTable. Column 0 of each row holds the row's key, which is also the id loaded when
 * the language has no translation of its own.
 */
#include "miravoc/Languages.h"

#include "LanguageTable.h"

#include "platform/ostrago/Ostrago.h"
#include "platform/resources/Resources.h"
#include "platform/win/AsciiCase.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace
{
constexpr const char* kInstallationKey = "SOFTWARE\\Tavisk\\";
constexpr DWORD kFolderChars = 260;
} // namespace

void GetInstallationLanguage(char code[4])
{
    char folder[kFolderChars] = {};
    GetModuleDirectory(folder, kFolderChars);
    // The key is the fixed prefix followed by this module's folder, so each installation folder
    // keeps its own language setting.
    const std::string key = std::string(kInstallationKey) + folder;
    CMultiLanguage::GetLangCode(key.c_str(), "Language", code);
    // Terminates the code at three characters, whatever GetLangCode wrote.
    code[3] = '\0';
}

bool IsArabicLanguage()
{
    char code[4] = {};
    GetInstallationLanguage(code);
    return platform::AsciiCompareNoCase(code, "ARA") == 0;
}

bool LoadLanguageString(int key, CString& text, HINSTANCE module)
{
    const unsigned short* row = nullptr;
    for (const auto& candidate : kLanguageTable)
    {
        if (candidate[0] == key)
        {
            row = candidate;
            break;
        }
    }
    if (!row)
    {
        text.Empty();
        return false;
    }
    char code[4] = {};
    GetInstallationLanguage(code);
    // An unknown or empty code keeps column 0.
    int column = 0;
    for (int c = 0; c < kLanguageCount; ++c)
    {
        if (platform::AsciiCompareNoCase(code, kLanguageCodes[c]) == 0)
        {
            column = c;
            break;
        }
    }
    // A zero cell means the language has no string for this row, so the key in column 0 is loaded
    // instead. For example, a row {151, 0, ...} read with the second language loads 151.
    const UINT id = row[column] ? row[column] : row[0];
    // A null module means the handle that is current at the time. LibraryResources in Miravoc.cpp
    // points that handle at this library while its dialogs run.
    text.LoadString(module ? module : AfxGetResourceHandle(), id);
    return true;
}
