# Writes OUTPUT, a C++ source holding the agent files of FOLDER (the skill, the helper scripts
# and the request channel module they share) as string constants:
# cmake -DFOLDER=<folder> -DOUTPUT=<file.cpp> -P Embed.cmake
set(names SKILL.md lumo_ask.py lumo_screenshot.py lumo_permit.py lumo_report.py lumo_tasks.py lumo_loop.py
          lumo_handoff.py lumo_channel.py)
set(text "// Generated from src/harness/agent-files by Embed.cmake; edit those files instead.\n")
string(APPEND text "#include \"harness/detail/AgentFileTexts.h\"\n\nnamespace lumo::harness::detail {\n\n")
string(APPEND text "std::string_view agent_file_text(std::string_view name) {\n")
foreach(name IN LISTS names)
  file(READ "${FOLDER}/${name}" content)
  string(FIND "${content}" ")lumo_file\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the embedding's delimiter")
  endif()
  string(APPEND text "  if (name == \"${name}\")\n    return R\"lumo_file(${content})lumo_file\";\n")
endforeach()
string(APPEND text "  return {};\n}\n\n}  // namespace lumo::harness::detail\n")
file(WRITE "${OUTPUT}" "${text}")
