# Installed layout (any PREFIX, also under DESTDIR):
#
#   PREFIX/bin/corvane                          the program, run path $ORIGIN/../lib/corvane
#   PREFIX/lib/corvane/libwyutil.so              core library, run path $ORIGIN
#   PREFIX/lib/corvane/libwyutil-ui.so           dialogs and wizards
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
if(TARGET corvane)
  install(TARGETS corvane RUNTIME DESTINATION bin)
  set_target_properties(corvane PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CORVANE_LIBDIR}")
endif()
# The stub is copied stripped beside the library by its post-build step;
# install that copy, not the unstripped program.
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/corvane.sfx DESTINATION ${CORVANE_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/sfx/nullzip.qop DESTINATION ${CORVANE_LIBDIR})
