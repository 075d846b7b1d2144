# Sources built once into the static library `sharedcore`, which both the engine (whole, inside
# libmapcore) and the console programs that must not load the engine link: the XML trees, the
# platform code they rest on and the cadastral template and channel code.
set(VELTA_SHARED_CORE_SOURCES
  ${CMAKE_SOURCE_DIR}/platform/file/File.cpp
  ${CMAKE_SOURCE_DIR}/platform/file/FileFaults.cpp
  ${CMAKE_SOURCE_DIR}/platform/file/TempFiles.cpp
  ${CMAKE_SOURCE_DIR}/platform/path/Path.cpp
  ${CMAKE_SOURCE_DIR}/platform/proc/Process.cpp
  ${CMAKE_SOURCE_DIR}/platform/text/CodePage.cpp
  ${CMAKE_SOURCE_DIR}/platform/text/Format.cpp
  ${CMAKE_SOURCE_DIR}/platform/text/Numbers.cpp
  ${CMAKE_SOURCE_DIR}/platform/text/TextUtil.cpp
  ${CMAKE_SOURCE_DIR}/model/geometry/Point2D.cpp
  ${CMAKE_SOURCE_DIR}/foundation/xml/XNodeEx.cpp
  ${CMAKE_SOURCE_DIR}/foundation/xml/XmlLoad.cpp
  ${CMAKE_SOURCE_DIR}/foundation/xml/XmlNode.cpp
  ${CMAKE_SOURCE_DIR}/foundation/xml/XmlPool.cpp
  ${CMAKE_SOURCE_DIR}/foundation/xml/XmlText.cpp
  ${CMAKE_SOURCE_DIR}/tools/cadastreload/RosreestrChannel.cpp
  ${CMAKE_SOURCE_DIR}/tools/cadastreload/RosreestrFile.cpp
  ${CMAKE_SOURCE_DIR}/tools/cadastreload/RosreestrIO.cpp
  ${CMAKE_SOURCE_DIR}/tools/cadastreload/RosreestrObject.cpp)

add_library(sharedcore STATIC ${VELTA_SHARED_CORE_SOURCES})
set_target_properties(sharedcore PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
target_include_directories(sharedcore PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(sharedcore PRIVATE ${VELTA_WARNINGS} ${VELTA_NO_INTERPOSITION})
target_link_libraries(sharedcore PUBLIC Qt6::Core Threads::Threads ${CMAKE_DL_LIBS})

# Running template documents: compiled into the worker only (and into the tests, fuzz targets and
# benchmarks that drive the interpreter in their own process).
set(VELTA_CADASTRE_WORKER_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/cadastreload/RosreestrInterpreter.cpp
  ${CMAKE_SOURCE_DIR}/tools/cadastreload/RosreestrResult.cpp
  ${CMAKE_SOURCE_DIR}/tools/cadastreload/RosreestrWorker.cpp)
