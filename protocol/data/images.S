/* The model images, embedded from the files make_images wrote. The
   assembler refuses an image whose length is not the one the code expects. */

.macro model_image index, length
    .section .rodata.vort_model_image_\index, "a"
    .global vort_model_image_\index
    .type vort_model_image_\index, @object
    .balign 16
vort_model_image_\index:
    .incbin "model\index\().bin"
vort_model_image_\index\()_end:
    .size vort_model_image_\index, vort_model_image_\index\()_end - vort_model_image_\index
    .if vort_model_image_\index\()_end - vort_model_image_\index - \length
    .error "model image \index has the wrong length"
    .endif
.endm

model_image 0, 280508
model_image 1, 291816
model_image 2, 262944
model_image 3, 261572

.section .note.GNU-stack, "", @progbits
