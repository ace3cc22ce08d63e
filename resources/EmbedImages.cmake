# Writes the built-in images (MAIN, FRONT: Intel HEX files) into OUT as C arrays behind
# resources/BuiltInImages.h, each followed by the one zero byte that interface promises.
function(append_array name file)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    file(APPEND ${OUT} "const unsigned char ${name}[] = {${bytes}0x00};\nconstexpr std::size_t ${name}Size = ${size};\n")
endfunction()

file(WRITE ${OUT} "// Generated from resources/*.hex by resources/EmbedImages.cmake.\n#include \"resources/BuiltInImages.h\"\n\nnamespace\n{\n")
append_array(mainImage ${MAIN})
append_array(frontImage ${FRONT})
file(APPEND ${OUT} "}\n\nBuiltInImage getBuiltInImage (ImageSelector which) noexcept\n{\n"
    "    if (which == ImageSelector::main)\n"
    "        return { reinterpret_cast<const char*> (mainImage), mainImageSize, \"vemox_DIGI_1_33_AES_hex\" };\n"
    "    return { reinterpret_cast<const char*> (frontImage), frontImageSize, \"vemox_FRONT_1_33_AES_hex\" };\n}\n")
