#include "base/qelutilsbase.h"

#include <gtest/gtest.h>

namespace {

struct NifCase {
    const char* input;
    bool valid;
    const char* nif;       // the identifier after the call
    const char* corrected; // "keep" when it must be left as it was
};

class ValidarNIFTest : public ::testing::TestWithParam<NifCase> {};

TEST_P(ValidarNIFTest, NormalisesAndProposesTheCorrectedForm) {
    const NifCase& c = GetParam();
    QString nif = QString::fromUtf8(c.input);
    QString corrected = QStringLiteral("keep");
    EXPECT_EQ(ValidarNIF(nif, corrected), c.valid);
    EXPECT_EQ(nif, QString::fromUtf8(c.nif));
    EXPECT_EQ(corrected, QString::fromUtf8(c.corrected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidarNIFTest,
    ::testing::Values(
        // NIF of a person.
        NifCase{"12345678Z", true, "12345678Z", "12345678Z"},
        NifCase{"12345678A", false, "12345678A", "12345678Z"},
        NifCase{"00000000T", true, "00000000T", "00000000T"},
        NifCase{"12.345.678-z", true, "12345678Z", "12345678Z"},
        NifCase{" 12 345 678 z ", true, "12345678Z", "12345678Z"},
        // Digits after the check letter are not part of the number.
        NifCase{"12345678Z9", true, "12345678Z", "12345678Z"},
        // Seven digits with the right letter: the zero fill stops at seven, so it matches.
        NifCase{"1234567L", true, "1234567L", "1234567L"},
        NifCase{"123456S", false, "123456S", "0123456S"},
        NifCase{"12345678Ñ", false, "12345678Ñ", "12345678Z"},
        NifCase{"123456789Z", false, "123456789Z", "keep"},
        // NIE: Y and Z stand for a leading 1 and 2; X, K, L, M on the digits alone.
        NifCase{"X1234567L", true, "X1234567L", "X1234567L"},
        NifCase{"x-1234567-l", true, "X1234567L", "X1234567L"},
        NifCase{"X12345678Z", true, "X12345678Z", "X12345678Z"},
        NifCase{"Y1234567X", true, "Y1234567X", "Y1234567X"},
        NifCase{"Y1234567L", false, "Y1234567L", "Y1234567X"},
        NifCase{"Z1234567R", true, "Z1234567R", "Z1234567R"},
        NifCase{"K1234567L", true, "K1234567L", "K1234567L"},
        NifCase{"T1234567L", false, "T1234567L", "keep"},
        // CIF: digit form unless a letter is given or the entity letter asks for one.
        NifCase{"A58818501", true, "A58818501", "A58818501"},
        NifCase{"A58818502", false, "A58818502", "A58818501"},
        NifCase{"A5881850A", true, "A5881850A", "A5881850A"},
        NifCase{"a-5881850-b", false, "A5881850B", "A5881850A"},
        NifCase{"B12345674", true, "B12345674", "B12345674"},
        NifCase{"B1234567D", true, "B1234567D", "B1234567D"},
        NifCase{"B00000000", true, "B00000000", "B00000000"},
        NifCase{"P0000000J", true, "P0000000J", "P0000000J"},
        NifCase{"P12345674", false, "P12345674", "P1234567D"},
        NifCase{"Q2826000H", true, "Q2826000H", "Q2826000H"},
        NifCase{"S1234567D", true, "S1234567D", "S1234567D"},
        NifCase{"R12345674", false, "R12345674", "R1234567D"},
        NifCase{"a-12345", false, "A-12345", "keep"},
        // Foreign and intra-community numbers are accepted unverified.
        NifCase{"es12345678", true, "ES12345678", "ES12345678"},
        NifCase{"FR-XX 999", true, "FR-XX 999", "FR-XX 999"},
        // No digits at all: no known shape.
        NifCase{"X", false, "X", "keep"}, NifCase{"y", false, "Y", "keep"},
        NifCase{" ", false, " ", "keep"}, NifCase{"", false, "", "keep"},
        NifCase{"-.-", false, "-.-", "keep"}));

} // namespace
