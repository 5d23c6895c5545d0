// Retail symbols of about 1.0 to 1.3 pixels a module, hard-edged (a nearest-neighbour reduction:
// pure black and white, bars and spaces one or two pixels wide, some modules without a pixel of
// their own). Their run widths are off by whole modules on every line alike, so many lines
// agreeing is no evidence there; decoders had read other digits whose check digit holds, one of
// them on 54 agreeing lines, others from outlines turned against the bars or from part of a
// larger symbol. A Code 93 symbol of under a pixel a module stands for the two-width decoders,
// whose digits matched one by one. A strongly defocused Code 128 of about two pixels a module on
// a cluttered label, whose lines agreed on a short text in code set C inside its bars, stands for
// the blurred Code 128 reads of few lines; strongly defocused EAN-13s, for UPC-E reads of their
// merged bars at two and three times their module width and for an EAN-13 read on two lines; a
// far, tilted DataBar Expanded, for characters read from runs partly of their neighbours alike on
// every line. In every mode and add-on policy each symbol reads right or not at all, also with
// every symbology selected; and a symbol whose pixels bear its digits out is still read in every
// mode. A strongly defocused EAN-13 whose two-digit add-on lines read as another from each digit's
// gray levels on their own carries its add-on or none, under every add-on policy.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

struct WeakCase {
    const char* file;
    std::uint32_t formats;
    std::vector<std::string> texts;  // what a read may say: the symbol's text in its forms
    bool read = false;               // every mode and policy reads it
    // The symbol's add-on, which a read carries or leaves out; with one, add-on policy 2 is
    // scanned too.
    const char* add_on = nullptr;
};

void PrintTo(const WeakCase& c, std::ostream* os) { *os << c.file << " formats " << c.formats; }

const WeakCase kWeakCases[] = {
    {"weak_modules/ean13-6895618013368.png", BRONTIVE_FORMAT_EAN13, {"6895618013368"}},
    {"weak_modules/ean13-6895618013368.png", BRONTIVE_FORMAT_ALL, {"6895618013368"}},
    {"weak_modules/upca-454089502106.png", BRONTIVE_FORMAT_EAN13, {"0454089502106"}},
    {"weak_modules/upca-454089502106.png", BRONTIVE_FORMAT_ALL, {"454089502106", "0454089502106"}},
    {"weak_modules/upce-01707506.png", BRONTIVE_FORMAT_ALL, {"01707506"}},
    // The wrong read had 54 agreeing lines: support alone does not spare a read the fit.
    {"weak_modules/ean13-7475005382995.png", BRONTIVE_FORMAT_EAN13, {"7475005382995"}},
    {"weak_modules/ean13-7475005382995.png", BRONTIVE_FORMAT_ALL, {"7475005382995"}},
    // The reads' outlines were turned a few degrees against the bars: each line met the
    // pattern shifted by its own amount, and no placement of a rival explained them better.
    {"weak_modules/upce-07946783.png", BRONTIVE_FORMAT_ALL, {"07946783"}},
    {"weak_modules/upce-04466185.png", BRONTIVE_FORMAT_ALL, {"04466185"}},
    {"weak_modules/ean13-4282706472206-ean13-4465519957836.png", BRONTIVE_FORMAT_EAN13,
     {"4282706472206", "4465519957836"}},
    {"weak_modules/ean13-4282706472206-ean13-4465519957836.png", BRONTIVE_FORMAT_ALL,
     {"4282706472206", "4465519957836"}},
    // Tilted 6.5 degrees.
    {"weak_modules/ean13-9573152536419.png", BRONTIVE_FORMAT_EAN13, {"9573152536419"}},
    {"weak_modules/ean13-9573152536419.png", BRONTIVE_FORMAT_ALL, {"9573152536419"}},
    // A UPC-E read from the middle of an EAN-13: bars in its quiet zones.
    {"weak_modules/ean13-9583042625659.png", BRONTIVE_FORMAT_ALL, {"9583042625659"}},
    {"weak_modules/ean13-2350769343176-ean13-6371549711981.png", BRONTIVE_FORMAT_ALL,
     {"2350769343176", "6371549711981"}},
    // Under a pixel a module, a Code 93 symbol whose runs let every ITF digit pair match on
    // its own, though no one narrow and wide width holds over the symbol.
    {"weak_modules/code93-YY64.png", BRONTIVE_FORMAT_ALL, {"YY64"}},
    // Defocused: five lines agreed on "1254", whose check character held, inside the bars.
    {"weak_modules/code128-r29hkfsRtqS.jpg", BRONTIVE_FORMAT_ALL, {"r29hkfsRtqS"}},
    {"weak_modules/code128-r29hkfsRtqS.jpg", BRONTIVE_FORMAT_CODE128, {"r29hkfsRtqS"}},
    // Read as other texts, two digits apart, whose check digits held ("82702236", support 10;
    // "1177176054973", support 26 with add-ons read): no single character fitted better under
    // the wrong text's placement, but the printed text, placed for itself, fitted better.
    {"weak_modules/ean8-82302238.png", BRONTIVE_FORMAT_ALL, {"82302238"}},
    {"weak_modules/upce-08007568-ean13-1577136054973.png", BRONTIVE_FORMAT_ALL, {"08007568", "1577136054973"}},
    {"weak_modules/upce-08007568-ean13-1577136054973.png", BRONTIVE_FORMAT_EAN13, {"1577136054973"}},
    // Read as texts further away whose check digits held: "3897961571390" (four digits away,
    // its leading digit among them, so that two left characters change code set; 12 agreeing
    // lines) and "8012597741213" (three digits away). Under the wrong text's placement the
    // printed one fitted no better; placed for itself, it did.
    {"weak_modules/ean13-8387276425945-ean13-9897665572390.png", BRONTIVE_FORMAT_ALL,
     {"8387276425945", "9897665572390"}},
    {"weak_modules/ean13-8387276425945-ean13-9897665572390.png", BRONTIVE_FORMAT_EAN13,
     {"8387276425945", "9897665572390"}},
    {"weak_modules/ean13-8914597741913.png", BRONTIVE_FORMAT_ALL, {"8914597741913"}},
    {"weak_modules/ean13-8914597741913.png", BRONTIVE_FORMAT_EAN13, {"8914597741913"}},
    // A UPC-A of 1.02 pixels a module beside an EAN-13: an enlarged window's two lines read
    // "237364360284", two digits wrong and the check digit holding, a text whose pattern gives
    // every pixel its level at one scale as the printed one does at another.
    {"weak_modules/ean13-3824602271777-upca-238364360984.png", BRONTIVE_FORMAT_ALL,
     {"3824602271777", "238364360984"}},
    {"weak_modules/ean13-3824602271777-upca-238364360984.png", BRONTIVE_FORMAT_UPCA, {"238364360984"}},
    // Defocused by a disc of four pixels' radius over three pixels a module: lines met the
    // EAN-13's narrow bars merged and read a UPC-E ("11129288") at nearly twice the module
    // width, on two lines, its check held; the EAN-13's pattern check refutes it.
    {"weak_modules/ean13-6131974287761-ean13-2103143552844.jpg", BRONTIVE_FORMAT_ALL,
     {"6131974287761", "2103143552844"}},
    {"weak_modules/ean13-6131974287761-ean13-2103143552844.jpg", BRONTIVE_FORMAT_UPCE, {}},
    // Gaussian blur of 2.85 pixels over 2.4 pixels a module, with a five-digit add-on: lines
    // read the merged bars of symbol and add-on as a UPC-E ("18117455", support 4) at three
    // times the module width, an outline too wide for the digits to be weighed; its pattern
    // leaves most of the gray levels unexplained.
    {"weak_modules/ean13-1376868428911.jpg", BRONTIVE_FORMAT_ALL, {"1376868428911"}},
    {"weak_modules/ean13-1376868428911.jpg", BRONTIVE_FORMAT_UPCE, {}},
    // A photograph of a DataBar on a curved label whose bars come out thin: two lines read
    // "0113504004233579", two characters rounded wrong and the checksum holding.
    {"camera/databar-curved.jpg", BRONTIVE_FORMAT_ALL, {"0173788311781776"}},
    // A photograph of an EAN-13 defocused at nearly four pixels a module: two lines agreed on
    // "2113510153383", three digits wrong and the check digit holding.
    {"camera/ean13-defocus.jpg", BRONTIVE_FORMAT_ALL, {"1113320153383"}},
    // A far photograph of a DataBar Expanded tilted by about twenty degrees: the lines across an
    // enlarged crop read two of its characters from runs partly of their neighbours, alike on
    // every line, and the check character held for "01322635379241743102297596".
    {"camera/databar-expanded-far.jpg", BRONTIVE_FORMAT_ALL, {"01322635278041723103524696"}},
    // Defocused by a disc of 3.5 pixels over 2.2 pixels a module, with the add-on "89": lines
    // across the symbol read "29" from the gray levels of each digit on its own, the first digit's
    // neighbour of the same edges and less ink; the add-on's pattern with one pair of levels
    // for all of it tells them apart.
    {"weak_modules/ean13-9847200301633.jpg", BRONTIVE_FORMAT_EAN13, {"9847200301633"}, false, "89"},
    // 1.3 pixels a module, and the pixels bear the digits out: the fit keeps the read.
    {"weak_modules/ean13-9184273362704.png", BRONTIVE_FORMAT_EAN13, {"9184273362704"}, true},
    {"weak_modules/ean13-9184273362704.png", BRONTIVE_FORMAT_ALL, {"9184273362704"}, true},
};

// One test a case: each scans its image in every mode and policy, which takes a while under the
// sanitizers, and apart the cases run side by side.
class WeakModules : public testing::TestWithParam<WeakCase> {};

TEST_P(WeakModules, HardEdgedSymbolsReadRightOrNotAtAll) {
    const WeakCase& c = GetParam();
    SCOPED_TRACE(std::string(c.file) + ", formats " + std::to_string(c.formats));
    const auto check = [&](const brontive::test::HostScan& scan, std::uint32_t) {
        if (c.read) {
            EXPECT_EQ(scan.barcodes.size(), 1u);
        }
        for (const auto& read : scan.barcodes) {
            EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), read.text), c.texts.end()) << read.text;
            if (c.add_on) {
                EXPECT_TRUE(read.add_on == "-" || read.add_on == c.add_on) << read.add_on;
            }
        }
    };
    const auto image = brontive::test::load_fixture(c.file);
    if (c.add_on) brontive::test::scan_every_mode_and_policy(image, c.formats, check, {0u, 1u, 2u});
    else brontive::test::scan_every_mode_and_policy(image, c.formats, check);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WeakModules, testing::ValuesIn(kWeakCases));

}  // namespace
