// Decoding and encoding of image files (JPEG, PNG and the other formats OpenCV reads), through
// OpenCV's image codecs.
//
// The codec library is opened with dlopen on first use rather than linked: as packaged by the
// distribution it brings some seventy libraries of its own (GDAL, GDCM, HDF5, poppler, database
// clients) whose loading and relocation cost every start of the program about 200 ms before
// main, while the first screen needs none of them. The first photo decoded or encoded pays it
// once instead.
//
// The functions behave as cv::imdecode, cv::imencode and cv::imread do (the same flags and
// parameters, empty or false on data they cannot read) and throw cv::Exception where those do;
// when the codec library cannot be opened they throw cv::Exception naming why.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
// For the flags and parameters (cv::IMREAD_*, cv::IMWRITE_*) only: the functions declared there
// are called through the ones below.
#include <opencv2/imgcodecs.hpp>

namespace vxr_core::decode {

// cv::imdecode: the image in `bytes` (a buffer of 8-bit values), empty when it cannot be decoded.
cv::Mat decode_image(cv::InputArray bytes, int flags);

// cv::imencode: `image` in the format of the file-name extension `ext` (".jpg", ".png") into
// `out`; false when it cannot be encoded.
bool encode_image(const std::string& ext, cv::InputArray image, std::vector<unsigned char>& out,
                  const std::vector<int>& params = {});

// cv::imread: the image in the file at `path`, empty when it cannot be read or decoded.
cv::Mat read_image(const std::string& path, int flags);

}  // namespace vxr_core::decode
