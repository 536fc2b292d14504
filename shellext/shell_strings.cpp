#include "shellext/shell_strings.h"

#include <iterator>

namespace shellext {
namespace {
// Sorted by id.
const WYStringEntry kTable[] = {
    {kStrInternal1011, "Internal Error 1011!"},
    {kStrInternal1012, "Internal Error 1012!"},
    {kStrCannotOpen, "Cannot open archive!"},
    {kStrUnzip, "Unzip"},
    {kStrUnzipTo, "Unzip to..."},
    {kStrUnzipToFolder, "Unzip to folder %1!s!/"},
    {kStrZip, "Zip"},
    {kStrZipAndMail, "Zip and E-mail"},
    {kStrDrive, "Drive"},
    {kStrCompressingTitle, "Compressing Files"},
    {kStrCompressingStatus, "Compressing files. Please wait..."},
    {kStrSplit, "Split (create multi-part Cab file)"},
    {kStrOpen, "Open in Corvane"},
};
}  // namespace

std::string ShellString(unsigned id) { return WY_LoadStringFrom(kTable, std::size(kTable), id); }

std::string ShellFormat(unsigned id, const std::vector<WYMsgArg>& args) {
    return WY_FormatMessage(ShellString(id), args);
}

}  // namespace shellext
