# Every picture a skin provides, drawn from the templates with the palette
# of the skin being built (included by kelvo_add_skin).

skin_image(background "Backgrounds/bg")
skin_image(background_board "Backgrounds/bg_ped")

# The ten function button images, in the order the host loads them.
foreach(icon up down left right back visual params folder_unsel effect_unsel console)
  skin_image(icon_${icon} "Buttons/${icon}")
endforeach()

# Faces of toggle entries and function buttons for the pixmap engine.
foreach(face
    "button:BUTTON_NORMAL" "button_prelight:BUTTON_PRELIGHT" "button_active:BUTTON_ACTIVE"
    "button_insensitive:BUTTON_INSENSITIVE" "function:FUNCTION_NORMAL" "function_prelight:FUNCTION_PRELIGHT"
    "function_pressed:FUNCTION_PRESSED" "function_selected:FUNCTION_SELECTED"
    "function_selected_pressed:FUNCTION_SELECTED_PRESSED")
  string(REPLACE ":" ";" face "${face}")
  list(GET face 0 file)
  list(GET face 1 colours)
  list(GET ${colours} 0 FACE_TOP)
  list(GET ${colours} 1 FACE_BOTTOM)
  list(GET ${colours} 2 FACE_EDGE)
  list(GET ${colours} 3 FACE_EDGE_WIDTH)
  list(GET ${colours} 4 FACE_SHEEN)
  list(GET ${colours} 5 FACE_MARK)
  list(GET ${colours} 6 FACE_MARK_OPACITY)
  skin_image(button "Widgets/${file}")
endforeach()
skin_image(popup "Widgets/popup")

# The CPU indicator's lamps.
foreach(lamp "green:#3dff6e:#0d7a2a" "yellow:#ffe23d:#9a7a00" "red:#ff3b2f:#8a0f08")
  string(REPLACE ":" ";" lamp "${lamp}")
  list(GET lamp 0 lamp_name)
  list(GET lamp 1 LED)
  list(GET lamp 2 LED_DEEP)
  skin_image(led "Pedals/.led${lamp_name}")
endforeach()

# Pedal faces: "<style>.png" switched on, ".<style>.png" switched off.
set(PEDAL_RC "")
foreach(style IN LISTS PEDAL_STYLES)
  string(REPLACE " " "_" key "${style}")
  set(colours ${PEDAL_${key}})
  list(GET colours 0 BODY_TOP)
  list(GET colours 1 BODY_BOTTOM)
  list(GET colours 2 BODY_EDGE)
  list(GET colours 3 STRIPE)
  list(GET colours 4 DISPLAY)
  list(GET colours 5 DISPLAY_EDGE)
  list(GET colours 6 pedal_current)
  list(GET colours 7 pedal_list)
  list(GET colours 8 pedal_dim)
  list(GET colours 9 pedal_led)
  set(LED "${pedal_led}")
  set(LED_FACE "${pedal_led}")
  set(LED_GLOW "0.85")
  set(saved_shade "${OFF_SHADE}")
  set(OFF_SHADE "0")
  skin_image(pedal "Pedals/${style}")
  set(LED_FACE "${LED_OFF_FACE}")
  set(LED_GLOW "0")
  set(OFF_SHADE "${saved_shade}")
  skin_image(pedal "Pedals/.${style}")

  set(keys "${key}")
  if(style STREQUAL "Default")
    list(APPEND keys default)  # the fallback of styles without their own entry
  endif()
  foreach(k IN LISTS keys)
    string(APPEND PEDAL_RC
      "style \"pedal_list_style_${k}\" {\n"
      "  font_name = \"${PEDAL_LIST_FONT}\"\n"
      "  fg[NORMAL] = \"${pedal_current}\"\n"
      "  fg[ACTIVE] = \"${pedal_list}\"\n"
      "  fg[INSENSITIVE] = \"${pedal_dim}\"\n"
      "}\n"
      "widget \"*pedal_list_style_${k}\" style \"pedal_list_style_${k}\"\n"
      "style \"pedal_title_style_${k}\" {\n"
      "  font_name = \"${PEDAL_TITLE_FONT}\"\n"
      "  fg[NORMAL] = \"${pedal_list}\"\n"
      "}\n"
      "widget \"*pedal_title_style_${k}\" style \"pedal_title_style_${k}\"\n\n")
  endforeach()
endforeach()

skin_image(router_jack_in "Router/jack_in")
skin_image(router_jack_out "Router/jack_out")
skin_image(router_guitar "Router/guit")
skin_image(router_mic "Router/mic")
