// Message boxes of the executables. There is no desktop here: a box prints its caption
// and its text, an information box to stdout and an error (exclamation) box to stderr.
#pragma once

#include <string>

enum class OrvBoxIcon { Information, Exclamation };

// Prints the caption on a line of its own, then the text (a line feed is added when the
// text does not end with one), and flushes the stream.
void OrvMessageBox(const std::string& sCaption, const std::string& sText, OrvBoxIcon nIcon);
