// Part of the test DLL of crash_fixture.cc: functions whose prologues are
// written out, so that the tests know the stack each leaves behind, with
// the assembler's own unwind data for them. Labels inside the functions
// (prologue, body, return address, epilogue) are exported too.
        .text

// push, push, push, small allocation; calls UnwindFrame.
        .globl UnwindPushes, UnwindPushesProlog, UnwindPushesReturn
        .globl UnwindPushesEpilog, UnwindPushesPop, UnwindPushesRet
        .seh_proc UnwindPushes
UnwindPushes:
        push %rbx
        .seh_pushreg %rbx
UnwindPushesProlog:
        push %rsi
        .seh_pushreg %rsi
        push %r12
        .seh_pushreg %r12
        sub $0x20, %rsp
        .seh_stackalloc 0x20
        .seh_endprologue
        call UnwindFrame
UnwindPushesReturn:
        nop
UnwindPushesEpilog:
        add $0x20, %rsp
        pop %r12
UnwindPushesPop:
        pop %rsi
        pop %rbx
UnwindPushesRet:
        ret
        .seh_endproc

// Frame pointer RBP = allocation + 0x20, RDI saved with mov, XMM6 saved;
// the body moves RSP further down, as alloca does; calls UnwindHuge.
        .globl UnwindFrame, UnwindFrameAlloc, UnwindFrameBody, UnwindFrameReturn
        .globl UnwindFrameEpilog
        .seh_proc UnwindFrame
UnwindFrame:
        push %rbp
        .seh_pushreg %rbp
        sub $0x40, %rsp
        .seh_stackalloc 0x40
UnwindFrameAlloc:
        lea 0x20(%rsp), %rbp
        .seh_setframe %rbp, 0x20
        mov %rdi, 0x30(%rsp)
        .seh_savereg %rdi, 0x30
        movaps %xmm6, 0x10(%rsp)
        .seh_savexmm %xmm6, 0x10
        .seh_endprologue
UnwindFrameBody:
        sub $0x100, %rsp
        call UnwindHuge
UnwindFrameReturn:
        nop
        movaps -0x10(%rbp), %xmm6
        mov 0x10(%rbp), %rdi
UnwindFrameEpilog:
        lea 0x20(%rbp), %rsp
        pop %rbp
        ret
        .seh_endproc

// A 2 MiB allocation (the 32-bit form), RBX and XMM6 saved beyond the
// reach of the short forms.
        .globl UnwindHuge, UnwindHugeBody
        .seh_proc UnwindHuge
UnwindHuge:
        sub $0x200000, %rsp
        .seh_stackalloc 0x200000
        mov %rbx, 0x80000(%rsp)
        .seh_savereg %rbx, 0x80000
        movaps %xmm6, 0x100000(%rsp)
        .seh_savexmm %xmm6, 0x100000
        .seh_endprologue
UnwindHugeBody:
        nop
        mov 0x80000(%rsp), %rbx
        add $0x200000, %rsp
        ret
        .seh_endproc

// A 4 KiB allocation (the 16-bit form) and R15 saved with mov.
        .globl UnwindLarge, UnwindLargeBody
        .seh_proc UnwindLarge
UnwindLarge:
        sub $0x1000, %rsp
        .seh_stackalloc 0x1000
        mov %r15, 0x800(%rsp)
        .seh_savereg %r15, 0x800
        .seh_endprologue
UnwindLargeBody:
        nop
        mov 0x800(%rsp), %r15
        add $0x1000, %rsp
        ret
        .seh_endproc

// An interrupt or trap frame with an error code, then a push.
        .globl UnwindMachine, UnwindMachineBody
        .seh_proc UnwindMachine
UnwindMachine:
        .seh_pushframe code
        push %rbx
        .seh_pushreg %rbx
        .seh_endprologue
UnwindMachineBody:
        nop
        pop %rbx
        add $8, %rsp
        iretq
        .seh_endproc

// Leaves through a jump to another function (a tail call).
        .globl UnwindTail, UnwindTailBody, UnwindTailEpilog, UnwindTailPop
        .seh_proc UnwindTail
UnwindTail:
        push %r13
        .seh_pushreg %r13
        sub $0x28, %rsp
        .seh_stackalloc 0x28
        .seh_endprologue
UnwindTailBody:
        nop
UnwindTailEpilog:
        add $0x28, %rsp
UnwindTailPop:
        pop %r13
        jmp UnwindLeaf
        .seh_endproc

// No unwind data: a leaf function.
        .globl UnwindLeaf
UnwindLeaf:
        ret

        .globl FixtureEntry
FixtureEntry:
        mov $1, %eax
        ret

        .section .drectve
        .ascii " -export:UnwindPushes -export:UnwindPushesProlog -export:UnwindPushesReturn"
        .ascii " -export:UnwindPushesEpilog -export:UnwindPushesPop -export:UnwindPushesRet"
        .ascii " -export:UnwindFrame -export:UnwindFrameAlloc -export:UnwindFrameBody"
        .ascii " -export:UnwindFrameReturn"
        .ascii " -export:UnwindFrameEpilog -export:UnwindHuge -export:UnwindHugeBody"
        .ascii " -export:UnwindLarge -export:UnwindLargeBody -export:UnwindMachine"
        .ascii " -export:UnwindMachineBody -export:UnwindTail -export:UnwindTailBody"
        .ascii " -export:UnwindTailEpilog -export:UnwindTailPop -export:UnwindLeaf"
