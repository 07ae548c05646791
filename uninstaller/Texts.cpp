#include "Texts.h"

#include "VqxDialogUi.h"
#include "VqxLanguage.h"
#include "resource.h"

namespace {

LANGID g_language = vqx::kDefaultLanguage;

} // namespace

void SelectTextLanguage()
{
    // A Chinese value other than the two tables the program carries (Hong Kong, Singapore,
    // Macao) has no texts at all: English then, as for any language without a table.
    g_language = vqx::ChooseStringTableLanguage(GetModuleHandleW(nullptr), IDS_CONFIRM);
}

void LoadText(UINT id, LPWSTR buffer, int cchBuffer)
{
    vqx::LoadLanguageString(GetModuleHandleW(nullptr), g_language, id, buffer, cchBuffer);
}

bool TextLanguageSwitchesFont()
{
    int cch = 0;
    return vqx::FindLanguageString(GetModuleHandleW(nullptr), g_language, IDS_FONT_SWITCH, &cch) != nullptr &&
           cch > 0;
}
