/* Page scripts of the shell, embedded as read-only bytes. */
    .section .rodata
    .global kyn_shell_runtime_js_start
    .global kyn_shell_runtime_js_end
    .global kyn_shell_page_shim_js_start
    .global kyn_shell_page_shim_js_end
    .global kyn_shell_top_frame_js_start
    .global kyn_shell_top_frame_js_end
kyn_shell_runtime_js_start:
    .incbin "shell/js/runtime.js"
kyn_shell_runtime_js_end:
kyn_shell_page_shim_js_start:
    .incbin "shell/js/page_shim.js"
kyn_shell_page_shim_js_end:
kyn_shell_top_frame_js_start:
    .incbin "shell/js/top_frame.js"
kyn_shell_top_frame_js_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
