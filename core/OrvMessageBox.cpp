// Message boxes printed to the console.
#include "OrvMessageBox.h"

#include <cstdio>

// Joins caption and text into one string for a single fwrite; the caption's line feed keeps
// s.back() valid for empty arguments.
void OrvMessageBox(const std::string& sCaption, const std::string& sText, OrvBoxIcon nIcon)
{
    FILE* pOut = nIcon == OrvBoxIcon::Information ? stdout : stderr;
    std::string s = sCaption + "\n" + sText;
    if (s.back() != '\n')
        s += '\n';
    fwrite(s.data(), 1, s.size(), pOut);
    fflush(pOut);
}
