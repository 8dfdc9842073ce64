// Which box quorum-run hands a TraX tracker: a rectangle (ground-truth line
// x,y,w,h or --box) as the reference client sends it to a polygon-only
// tracker, corners (x, y), (x+w-1, y), (x+w-1, y+h-1), (x, y+h-1); a polygon
// line as it is. The layer's echo server answers frame 2 with the region it
// was given moved by (1, 2).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace {

struct BoxCase {
    const char* name;
    const char* firstLine;         // the first ground-truth line
    const char* box;               // --box, or "" for none
    std::vector<double> received;  // the polygon the tracker got
    friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }
};

class TraxBox : public testing::TestWithParam<BoxCase> {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("quorum_trax_box_" + std::to_string(getpid()) + "_" + std::string(GetParam().name));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "seq");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(TraxBox, TrackerGetsTheReferenceClientsPolygon)
{
    const BoxCase& c = GetParam();
    const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(40, 90, 160));
    for (const char* name : {"00000001.png", "00000002.png"})
        ASSERT_TRUE(cv::imwrite((dir_ / "seq" / name).string(), frame));
    std::ofstream(dir_ / "seq" / "groundtruth.txt") << c.firstLine << "\n" << c.firstLine << "\n";
    const std::string box = *c.box ? std::string(" --box ") + c.box : "";
    const std::string cmd = std::string(QUORUM_BINARY_DIR) + "/tools/quorum-run " + (dir_ / "seq").string() + box +
                            " --trax '" TRAX_TEST_SERVER "' --no-video --quiet -o " + (dir_ / "out").string() +
                            " 2>" + (dir_ / "stderr").string();
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << cmd;

    std::ifstream regions(dir_ / "out" / "seq" / "trax_test_server.txt");
    std::string first, second;
    ASSERT_TRUE(std::getline(regions, first) && std::getline(regions, second));
    EXPECT_EQ(first, "1");
    std::vector<double> got;
    for (size_t at = 0; at < second.size();) {
        got.push_back(std::stod(second.substr(at)));
        const size_t comma = second.find(',', at);
        at = comma == std::string::npos ? second.size() : comma + 1;
    }
    ASSERT_EQ(got.size(), c.received.size()) << second;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i] - (i % 2 ? 2 : 1), c.received[i], 1e-4) << "coordinate " << i << " of " << second;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraxBox,
    testing::Values(BoxCase{"rectangle_line", "10,12,20,16", "", {10, 12, 29, 12, 29, 27, 10, 27}},
                    BoxCase{"fractional_rectangle_line", "10.5,12,20.25,16", "", {10.5, 12, 29.75, 12, 29.75, 27, 10.5, 27}},
                    BoxCase{"box_option", "0,0,8,8,0,8", "10,12,20,16", {10, 12, 29, 12, 29, 27, 10, 27}},
                    BoxCase{"axis_aligned_polygon_line", "10,12,30,12,30,28,10,28", "",
                            {10, 12, 30, 12, 30, 28, 10, 28}}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
