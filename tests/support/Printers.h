#pragma once
// How values show in GoogleTest's failure messages and case names.
#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <string>

// A QString as its text in quotes, not as bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Names each case of a table after its row's `name`: INSTANTIATE_TEST_SUITE_P(..., CaseName()).
struct CaseName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};
