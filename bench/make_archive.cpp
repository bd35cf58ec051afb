// Writes an ARC archive whose every member is packed with one method, for the
// benchmarks of the methods that arc 5.21 does not choose by itself: 3
// (packed), 4 (squeezed, by this system's squeezer), 5, 6 and 7 (crunched, by
// the tests' encoder). Members are named after the files' last components.
//
//   make_archive METHOD ARCHIVE FILE...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "squeeze/squeeze.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_archive METHOD ARCHIVE FILE...\n");
        return 2;
    }
    const int method = std::atoi(argv[1]);
    if (method < 3 || method > 7) {
        std::fprintf(stderr, "make_archive: method %s is not one of 3 to 7\n", argv[1]);
        return 2;
    }
    std::vector<arc_encoder::member> members;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const arc_encoder::bytes data((std::istreambuf_iterator<char>(in)), {});
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        arc_encoder::member m = arc_encoder::make_member(name, method, data);
        if (method == 4) m.packed = sq_squeeze_bytes(data, "", true);
        members.push_back(m);
    }
    const arc_encoder::bytes archive = arc_encoder::archive(members);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<long>(archive.size()));
    return out ? 0 : 1;
}
