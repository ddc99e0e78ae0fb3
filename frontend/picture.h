/* picture: reading and scaling pictures with libvips.
 *
 * libvips and the libraries it brings take a tenth of a second to load,
 * more than a whole page view: so the library is opened only by the
 * requests that need it (an upload, a scaled copy not yet made), never
 * linked into the programs, which every request starts.
 */
#ifndef HALBRIN_PICTURE_H
#define HALBRIN_PICTURE_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

/* The widths scaled copies are made at; a request for any other width gets
 * the next one up (or the largest), so that the copies kept are few. */
constexpr int picture_widths[] = {120, 240, 480, 960, 1920};

/* The ladder's width for a wanted width. */
int picture_ladder_width(int wanted);

struct picture_size {
    int width = 0, height = 0;
};

/* The picture's size from its header alone (upright, as its EXIF
 * orientation turns it).  "" on success, else why not. */
std::string picture_measure(std::string_view bytes, picture_size &size);

/* Checks a picture at upload: its size from its header, refused when
 * width * height exceeds max_pixels before anything is decoded; then one
 * whole decoding at the smallest ladder width, which any damage fails.
 * Fills size (upright, as EXIF orientation turns it) and the smallest
 * copy (as picture_scale makes it with suffix).  "" on success, else why
 * not (a sentence for the 415 answer). */
std::string picture_check(std::string_view bytes, size_t max_pixels, const char *suffix, picture_size &size,
                          std::string &smallest);

/* A copy of the picture width pixels wide (never wider than it is),
 * turned upright by its EXIF orientation, all metadata stripped, in the
 * format of suffix (".jpg", ".png", ".webp").  "" on success, else why
 * not. */
std::string picture_scale(std::string_view bytes, int width, const char *suffix, std::string &out);

/* The suffix of the scaled copies of a picture of content type. */
const char *picture_copy_suffix(std::string_view type);

#endif
