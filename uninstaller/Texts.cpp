#include "Texts.h"

#include "VqxLanguage.h"
#include "resource.h"

namespace {

LANGID g_language = vqx::kDefaultLanguage;

} // namespace

void SelectTextLanguage()
{
    const LANGID language = vqx::MapInstallLanguage(vqx::ReadInstallLanguage());
    // A Chinese value other than the two tables the program carries (Hong Kong, Singapore,
    // Macao) has no texts at all: English then, as for any language without a table.
    int cch = 0;
    const bool hasTable =
        vqx::FindLanguageString(GetModuleHandleW(nullptr), language, IDS_CONFIRM, &cch) != nullptr;
    g_language = hasTable ? language : vqx::kDefaultLanguage;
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
