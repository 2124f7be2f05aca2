// Fonts installed on the machine, for PDF fonts that are not embedded.
//
// Once per process the font folders are scanned (recursively) for TrueType,
// OpenType and TrueType-collection files; the names of every face (PostScript
// name, family-style name, Chinese family-style name) go into one sorted list
// that answers name lookups with a MuPDF font loaded from the matching file.
// The folders are fontconfig's configured font folders, or the
// colon-separated list in VPDF_FONT_DIRS when that is set (tests pin it).
//
// Windows font names that documents use (Arial, Times New Roman, Courier
// New, MS Shell Dlg, Segoe UI, SimSun, Microsoft YaHei, KaiTi) are looked up
// under the metric-compatible fonts installed here when the Windows face
// itself is not installed.
//
// Errors travel as MuPDF exceptions. The two hooks below are asked first by
// the font substitution (pdf-font-substitute.h), which MuPDF calls.
#pragma once

#include <mupdf/fitz.h>

#define SYSTEM_FONT_FACE_SIZE 128
#define SYSTEM_FONT_PATH_SIZE 260

struct system_font_record {
    char fontFace[SYSTEM_FONT_FACE_SIZE];  // lookup key, cut at 127 bytes
    char fontPath[SYSTEM_FONT_PATH_SIZE];  // font file, cut at 259 bytes
    int index;                             // face number inside the file
};

struct system_font_list {
    system_font_record* fontmap;
    int len;
    int cap;
};

// The installed-font hooks, asked first by the font substitution.
fz_font* win_load_system_font(fz_context* ctx, const char* name, int bold, int italic, int needs_exact_metrics);
fz_font* win_load_system_cjk_font(fz_context* ctx, const char* name, int ordering, int serif);

// Installs MuPDF's font-loading hooks (the font substitution, which asks the
// installed fonts first) in a context; every engine context gets them.
void pdf_install_system_fonts(fz_context* ctx);

// Lets go of the installed font files read for the engine whose contexts
// share ctx's allocator (fonts made from them keep what they use). Called
// when the engine's contexts are dropped.
void pdf_drop_shared_font_files(fz_context* ctx);

// The lookup: a font for the name, or an error when no face matches.
fz_font* load_windows_font(fz_context* ctx, const char* fontname);

// Builds the list: scans every folder, sorts, registers the release at exit.
// Never raises: a file that cannot be read is skipped.
void create_system_font_list(fz_context* ctx);
// Adds every usable face of the font files in a folder and its subfolders.
void extend_system_font_list(fz_context* ctx, const char* folder);
void scan_font_file(fz_context* ctx, const char* path);
void scan_font_collection(fz_context* ctx, const char* path);
// Reads one face's name table (table directory at offset) and appends its
// names with the path and face index.
void parse_font_names(fz_context* ctx, fz_stream* file, int offset, const char* path, int index);
void append_system_font(fz_context* ctx, const char* facename, const char* path, int index);
void free_system_font_list(void);

// The lookup comparator: a suffix starting with "," or equal to "-roman"
// beyond the shorter name is ignored; otherwise case-insensitive.
int compare_font_names(const char* key, const char* name);
// Search by halving over the sorted list; null when nothing matches.
const system_font_record* find_system_font(const char* name);

// The current list (for diagnosis and tests; it does not change once built).
const system_font_list* pdf_system_font_list(void);
// Sorts the list as a finished build does (for lists filled by hand).
void pdf_sort_system_font_list(void);
