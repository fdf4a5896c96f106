#pragma once
// Messages the conversions of the reader and of the Vault editor share.

#include <QString>
#include <vector>

class QWidget;

namespace quorvel {

// The workbook was saved but lines of words on the pages (from 1, ascending) are in
// no table of it: "reader.excelWordsLeftOut" naming the pages briefly.
QString excelWordsLeftOutMessage(const QWidget* context, const std::vector<int>& pages);

}  // namespace quorvel
