# Installed layout (any PREFIX, also under DESTDIR):
#
#   PREFIX/bin/corvane                          the program, run path $ORIGIN/../lib/corvane
#   PREFIX/lib/corvane/libwyutil.so              core library, run path $ORIGIN
#   PREFIX/lib/corvane/libwyutil-ui.so           dialogs and wizards
#   PREFIX/lib/corvane/libcorvane-window.so      the window, loaded by the program only when wanted
#   PREFIX/lib/corvane/corvane.sfx, nullzip.qop  read by the core library from its own folder
#   PREFIX/lib/corvane/corvane-tips.txt          tool-tip texts, likewise
#   PREFIX/share/corvane/guide/                  user guide (the window looks in ../share/corvane/guide)
#   PREFIX/share/applications/corvane.desktop, icons, MIME, metainfo, man page, bash completion
#
# The libraries are private to the program, so they live in a folder of
# their own rather than in the shared library path: nothing else links them
# and no ldconfig entry is needed.
set(CORVANE_LIBDIR lib/corvane)

install(TARGETS wyutil LIBRARY DESTINATION ${CORVANE_LIBDIR})
set_target_properties(wyutil PROPERTIES INSTALL_RPATH "\$ORIGIN")
if(TARGET wyutil-ui)
  set_target_properties(wyutil-ui PROPERTIES INSTALL_RPATH "\$ORIGIN")
endif()
if(TARGET corvane-window)
  install(TARGETS corvane-window LIBRARY DESTINATION ${CORVANE_LIBDIR})
  set_target_properties(corvane-window PROPERTIES INSTALL_RPATH "\$ORIGIN")
endif()
if(TARGET corvane)
  install(TARGETS corvane RUNTIME DESTINATION bin)
  set_target_properties(corvane PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CORVANE_LIBDIR}")
endif()
# The program and its libraries carry their installed run paths in the build
# tree too.  CMake pads a build run path that is rewritten at install with
# empty entries, and the loader takes an empty entry for the current folder:
# the build's program would load a libz.so.1 lying where it is started.
# lib/corvane of the build tree points at bin/, where everything is built.
foreach(_target wyutil wyutil-ui corvane-window corvane)
  if(TARGET ${_target})
    set_target_properties(${_target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
file(CREATE_LINK ../bin ${CMAKE_BINARY_DIR}/${CORVANE_LIBDIR} SYMBOLIC)
# The stub is copied stripped beside the library by its post-build step;
# install that copy, not the unstripped program.
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/corvane.sfx DESTINATION ${CORVANE_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/sfx/nullzip.qop DESTINATION ${CORVANE_LIBDIR})
