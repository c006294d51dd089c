# orvane_assets: the embedded interface assets. The built interface (or, with
# ORVANE_UI=OFF, the committed placeholder folder) is turned into a compiled
# table by orvane_assetgen.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(OpenSSL REQUIRED)

set(assets_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ORVANE_UI_DIR ${assets_dir}/../ui ABSOLUTE)
if(ORVANE_UI)
  find_program(ORVANE_NPM npm REQUIRED)
  if(NOT EXISTS ${ORVANE_UI_DIR}/node_modules)
    message(WARNING "app/ui/node_modules is missing: run scripts/install-deps.sh before building the interface")
  endif()
  # Each build folder builds the interface into its own folder, so parallel
  # build trees never share app/ui/dist.
  set(ORVANE_ASSET_DIR ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
  set(ui_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ORVANE_UI_DIR}/src/* ${ORVANE_UI_DIR}/public/*)
  add_custom_command(
    OUTPUT ${ui_stamp}
    COMMAND ${ORVANE_NPM} run build --silent -- --outDir ${ORVANE_ASSET_DIR} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
    WORKING_DIRECTORY ${ORVANE_UI_DIR}
    DEPENDS ${ui_sources} ${ORVANE_UI_DIR}/package.json ${ORVANE_UI_DIR}/package-lock.json
            ${ORVANE_UI_DIR}/index.html ${ORVANE_UI_DIR}/pip.html ${ORVANE_UI_DIR}/vite.config.ts
            ${ORVANE_UI_DIR}/tsconfig.json
    COMMENT "Building the web interface"
    VERBATIM)
  set(asset_inputs ${ui_stamp})
else()
  set(ORVANE_ASSET_DIR ${assets_dir}/placeholder)
  file(GLOB_RECURSE asset_inputs CONFIGURE_DEPENDS ${ORVANE_ASSET_DIR}/*)
endif()

set(asset_table ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_table.cpp)
add_custom_command(
  OUTPUT ${asset_table}
  COMMAND orvane_assetgen ${ORVANE_ASSET_DIR} ${asset_table}
  DEPENDS orvane_assetgen ${asset_inputs}
  COMMENT "Generating the embedded asset table"
  VERBATIM)

orvane_library(NAME assets
  SOURCES src/assets.cpp ${asset_table}
  PRIVATE_DEPS orvane_assetgen_phf orvane_base PkgConfig::BROTLIDEC)

orvane_test(NAME assets_tests SOURCES ${assets_dir}/tests/assets_test.cpp LIBS orvane_assets OpenSSL::Crypto)
target_compile_definitions(assets_tests PRIVATE ORVANE_ASSET_DIR="${ORVANE_ASSET_DIR}"
                                                ORVANE_UI_BUILT=$<BOOL:${ORVANE_UI}>)

if(ORVANE_UI)
  # The interface's own unit tests (the IPC bridge), through Vitest.
  add_test(NAME ui_vitest COMMAND ${ORVANE_NPM} test --silent WORKING_DIRECTORY ${ORVANE_UI_DIR})
  set_tests_properties(ui_vitest PROPERTIES LABELS unit ENVIRONMENT "ORVANE_COMMAND_LIST=${ORVANE_COMMAND_LIST}")
endif()
