# Writes a C++ source that carries the program's icon and picture as bytes, for the Linux desktop
# program, which has no resource section:
#   cmake -DICON=brindle.ico -DPICTURE=brindle_picture.bmp -DOUTPUT=art_resources.cpp -P embed_art.cmake
function(bytes_of file variable)
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    # Lines of 24 bytes keep the file readable by editors.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " hex "${hex}")
    set(${variable} "${hex}" PARENT_SCOPE)
endfunction()

bytes_of("${ICON}" icon)
bytes_of("${PICTURE}" picture)
file(WRITE "${OUTPUT}.new" "// Made at build time from the drawn icon and picture (resources/embed_art.cmake).
#include \"resources/art_resources.h\"

#include \"resources/resource_ids.h\"

namespace brindle {
namespace {

const unsigned char kIcon[] = {
    ${icon}
};
const unsigned char kPicture[] = {
    ${picture}
};

}  // namespace

std::vector<ui::ResourceFile> ArtResources() {
    return {{IDR_MAINFRAME, {kIcon, kIcon + sizeof kIcon}},
            {IDB_PICTURE, {kPicture, kPicture + sizeof kPicture}}};
}

}  // namespace brindle
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
