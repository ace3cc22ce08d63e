# Writes OUT (sw.js) from TEMPLATE for the page files FILES (paths relative to DIR) of VERSION: each
# file's SHA-256, and the cache's name from the version and a hash over all of them, so that any
# build whose files differ is a release of its own. Run by the build, and by the browser tests to
# make a second release from a copy of the page.
foreach(variable DIR FILES VERSION TEMPLATE OUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "ServiceWorker.cmake needs -D${variable}=...")
    endif()
endforeach()

set(entries)
set(summary)
foreach(name IN LISTS FILES)
    if(NOT EXISTS ${DIR}/${name})
        message(FATAL_ERROR "${DIR}/${name} is missing: build the page first")
    endif()
    file(SHA256 ${DIR}/${name} sum)
    list(APPEND entries "\"${name}\": \"${sum}\"")
    string(APPEND summary "${name} ${sum}\n")
endforeach()
string(SHA256 release_sum "${summary}")
string(SUBSTRING ${release_sum} 0 16 release_sum)
list(JOIN entries ",\n    " files)

set(CACHE_NAME "bootloader-${VERSION}-${release_sum}")
set(FILE_SUMS "{\n    ${files},\n}")
configure_file(${TEMPLATE} ${OUT} @ONLY)
