// Writes the two sample images into a folder: make_sample_images <out-dir>
#include "SampleImageGenerator.h"
#include "SampleImageShape.h"

#include <fstream>
#include <iostream>
#include <string>

namespace
{
bool writeImage (const std::string& folder, const SampleImageShape& shape)
{
    const auto text = SampleImageGenerator (shape).generate();

    if (text.empty())
    {
        std::cerr << "cannot lay out " << shape.fileName << '\n';
        return false;
    }

    const auto path = folder + '/' + shape.fileName;
    // Binary mode: the CR LF line ends are part of the image and must not be translated.
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (text.data(), static_cast<std::streamsize> (text.size()));
    file.close();

    if (! file)
    {
        std::cerr << "cannot write " << path << '\n';
        return false;
    }

    return true;
}
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: make_sample_images <out-dir>\n";
        return 2;
    }

    const std::string folder (argv[1]);
    const bool mainWritten = writeImage (folder, SampleImageShape::mainImage());
    const bool frontWritten = writeImage (folder, SampleImageShape::frontImage());
    return mainWritten && frontWritten ? 0 : 1;
}
