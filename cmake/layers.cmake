# The product's layers, each a static library of its own that stands only on those below it:
#   platform  the floor: owners, files, holds, text, narrow paths, the log callback
#   readers   ZIP, DEFLATE and STFS, on the floor only
#   backend   settings, download, digests, pack, processes, the build pipeline, the layout
#   setup     the wizard, the channel, the install driver and its stages
# A layer's sources see the headers of its own folder and of the layers it links, and no
# others: each library publishes its folder through a folder of its own in the build tree
# (a link named after the layer), not through the source root. An upward include therefore
# does not compile; scripts/lib/check-layers.sh says the same before anything is built.

function(velmora_layer target layer)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LAYERS")
  set(dir ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${dir}/${layer} SYMBOLIC)
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC ${arg_LAYERS})
endfunction()
