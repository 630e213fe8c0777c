# The page's build output (ui/dist) becomes constant data of the program: a small generator
# compresses the files and writes the perfect-hash table into the build tree on every build
# (it rewrites nothing when the page is unchanged).
add_executable(velmora_embed_assets ${CMAKE_SOURCE_DIR}/cmake/tools/embed_assets.cpp)
target_include_directories(velmora_embed_assets PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(velmora_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

function(velmora_embed_assets target dist)
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  set(out_cpp ${out_dir}/embedded_assets.cpp)
  add_custom_target(velmora_assets
    COMMAND velmora_embed_assets ${dist} ${out_dir}
    BYPRODUCTS ${out_cpp} ${out_dir}/embedded_assets.bin
    COMMENT "Embedding the page from ${dist}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
  add_dependencies(${target} velmora_assets)
endfunction()
