// The extension's own texts, by id.
#pragma once
#include <string>
#include <vector>

#include "platform/strings.h"

namespace shellext {

enum : unsigned {
    kStrInternal1011 = 57345, kStrInternal1012 = 57346, kStrCannotOpen = 57347, kStrUnzip = 57348,
    kStrUnzipTo = 57349, kStrUnzipToFolder = 57350, kStrZip = 57351, kStrZipAndMail = 57352,
    kStrDrive = 57353, kStrCompressingTitle = 57400, kStrCompressingStatus = 57401, kStrSplit = 57402,
    kStrOpen = 57403,
};

std::string ShellString(unsigned id);
std::string ShellFormat(unsigned id, const std::vector<WYMsgArg>& args);

}  // namespace shellext
