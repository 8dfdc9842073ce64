// quorum-freak-pairs: selects the 512 FREAK comparison pairs from ORB keypoints
// on a set of training images and writes them as src/detector/freak_pairs.cpp.
//
//   quorum-freak-pairs [--set NAME] OUTPUT.cpp IMAGE...
//
// The images are listed with their SHA-256 in the output, in the order given,
// so `sha256sum IMAGE... | sha256sum` reproduces the set checksum.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/freak.h"
#include "tools/freak_pairs/select.h"
#include "tools/freak_pairs/sha256.h"

namespace {

// Turns training images into a table of FREAK pair indices. For each image ORB finds the
// keypoints, Freak samples the intensities of its points around them, and appendRawBits adds one
// row of comparison bits per keypoint to a matrix shared by the whole set. selectPairs then picks
// 512 columns of that matrix, and their indices are printed as a C++ array under a header with the
// set's checksum. The output file is opened after the selection, so an unreadable image leaves an
// existing table untouched.
constexpr int kSelected = 512;

int usage() {
    std::cerr << "usage: quorum-freak-pairs [--set NAME] OUTPUT.cpp IMAGE..." << std::endl;
    return 2;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends one row of the 903 raw comparison bits per keypoint.
void appendRawBits(const cv::Mat& intensities, cv::Mat& bits) {
    cv::Mat rows(intensities.rows, Freak::kPairs, CV_8U);
    for (int k = 0; k < intensities.rows; ++k) {
        const unsigned char* v = intensities.ptr<unsigned char>(k);
        unsigned char* out = rows.ptr<unsigned char>(k);
        // Column p stands for the point pair (i, j) and equals i * (i - 1) / 2 + j: (1,0) is 0,
        // (2,0) is 1, (2,1) is 2, (3,0) is 3. The selected numbers are these indices, so whatever
        // reads the table must count pairs in the same order.
        for (int i = 1, p = 0; i < Freak::kPoints; ++i)
            for (int j = 0; j < i; ++j, ++p) out[p] = v[i] >= v[j] ? 1 : 0;
    }
    bits.push_back(rows);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string setName = "unnamed";
    // Recognised only in first place; with --set alone, too few arguments remain and the usage is
    // printed.
    if (args.size() >= 2 && args[0] == "--set") {
        setName = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) return usage();
    const std::string output = args[0];
    const std::vector<std::string> images(args.begin() + 1, args.end());

    // The detector's ORB settings; the extractor being trained.
    cv::Ptr<cv::ORB> orb = cv::ORB::create(2000, 1.2f, 6, 31, 1, 2, cv::ORB::HARRIS_SCORE, 31, 20);
    const Freak freak(false, true, 22.0f, 4);
    cv::Mat bits;
    std::ostringstream listing;
    for (const std::string& path : images) {
        const cv::Mat colour = cv::imread(path, cv::IMREAD_COLOR);
        const std::string hash = sha256File(path);
        if (colour.empty() || hash.empty()) {
            std::cerr << "cannot read image " << path << std::endl;
            return 1;
        }
        cv::Mat gray;
        cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
        std::vector<cv::KeyPoint> keypoints;
        orb->detect(gray, keypoints);
        cv::Mat intensities;
        freak.pointIntensities(gray, keypoints, intensities);
        // An image that yields no rows still stays in the listing and the checksum.
        if (!intensities.empty()) appendRawBits(intensities, bits);
        std::cout << baseName(path) << ": " << keypoints.size() << " keypoints" << std::endl;
        // Hash, two spaces and path form the line sha256sum prints, which the set checksum depends
        // on.
        listing << hash << "  " << path << "\n";
    }
    if (bits.rows == 0) {
        std::cerr << "no describable keypoints in the training images" << std::endl;
        return 1;
    }
    double threshold = 0;
    const std::vector<int> pairs = selectPairs(bits, kSelected, threshold);

    std::ofstream out(output);
    if (!out) {
        std::cerr << "cannot write " << output << std::endl;
        return 1;
    }
    out << "// Made by tools/freak_pairs (quorum-freak-pairs); regenerate rather than edit.\n"
        << "// Training set: " << setName << ", " << images.size() << " images, " << bits.rows
        << " ORB keypoints, correlation threshold " << std::fixed << std::setprecision(2) << threshold << ".\n"
        << "// Set checksum (sha256sum of the listing below): " << sha256Hex(listing.str()) << "\n";
    std::istringstream lines(listing.str());
    for (std::string line; std::getline(lines, line);) out << "//   " << line << "\n";
    out << "#include \"src/detector/freak_pairs.h\"\n\nconst int kFreakPairs[512] = {";
    // Twelve numbers per line: 512 give 42 full lines and one of 8; C++ allows the comma after the
    // last.
    for (int n = 0; n < kSelected; ++n) out << (n % 12 == 0 ? "\n    " : " ") << pairs[n] << ",";
    out << "\n};\n";
    std::cout << "selected " << pairs.size() << " pairs at threshold " << threshold << " from " << bits.rows
              << " keypoints" << std::endl;
    return 0;
}
