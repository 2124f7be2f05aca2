// Writes a small PDF from its objects (numbered from 1, the first being the
// catalog), with the cross-reference table computed as it goes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// `trailerExtra` is added to the trailer dictionary (for example "/Info 9 0 R").
inline std::string PdfFromObjects(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); i++) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        snprintf(line, sizeof(line), "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
           (trailerExtra.empty() ? "" : " " + trailerExtra) + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}
