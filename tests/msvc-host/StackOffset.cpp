#include "StackOffset.h"

// cdecl names carry a leading underscore on 32-bit Windows.
__asm__(".text\n"
        ".globl _RunAtStackOffset\n"
        "_RunAtStackOffset:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    movl 8(%ebp), %eax\n"  // body
        "    movl 12(%ebp), %ecx\n" // context
        "    movl 16(%ebp), %edx\n" // offset
        "    andl $12, %edx\n"
        "    andl $-16, %esp\n"
        "    subl %edx, %esp\n"
        // The argument and the return address below it keep the offset: the
        // body is entered 8 bytes under the chosen point.
        "    pushl %ecx\n"
        "    calll *%eax\n"
        "    movl %ebp, %esp\n"
        "    popl %ebp\n"
        "    retl\n"
        ".globl _CallerStackPointer\n"
        "_CallerStackPointer:\n"
        "    leal 4(%esp), %eax\n"
        "    retl\n");
