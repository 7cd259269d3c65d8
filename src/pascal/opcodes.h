#pragma once
// The instruction set. Every instruction is five 32-bit words: the opcode
// and the operands a, b, c, d. R[x] is slot x of the current frame, G[x]
// slot x of the globals, K the constant pools of the program. Managed values
// (strings, arrays, records, sets) are reference counted: an "M" variant
// copies a reference and adjusts counts, the plain variant copies 8 raw
// bytes. All integer arithmetic is 64-bit and wraps; a store into a narrower
// variable normalises with WRAP (or the *32 forms, which wrap to Integer).
//
// This list is the single source of the opcode enum, the names of the
// disassembler and the dispatch table of the machine.

#include <cstdint>

#include "pascal/types.h"

namespace veyrune::pascal {

#define VEYRUNE_PASCAL_OPCODES(X)                                                          \
  /* data movement */                                                                      \
  X(MOVE)     /* R[a] := R[b]                                                      */     \
  X(MOVEM)    /* R[a] := R[b], managed                                             */     \
  X(TAKE)     /* R[a] := R[b]; R[b] := nil  (moves a reference, no count change)   */     \
  X(CLEAR)    /* release R[a]; R[a] := nil                                         */     \
  X(LOADI)    /* R[a] := b  (immediate)                                            */     \
  X(LOADK)    /* R[a] := K.ints[b]                                                 */     \
  X(LOADF)    /* R[a] := K.floats[b]                                               */     \
  X(LOADS)    /* R[a] := K.strings[b], managed                                     */     \
  X(LOADG)    /* R[a] := G[b]                                                      */     \
  X(LOADGM)   /* R[a] := G[b], managed                                             */     \
  X(STOREG)   /* G[a] := R[b]                                                      */     \
  X(STOREGM)  /* G[a] := R[b], managed                                             */     \
  X(ADDR)     /* R[a] := address of R[b]                                           */     \
  X(ADDRG)    /* R[a] := address of G[b]                                           */     \
  X(LD)       /* R[a] := R[b]^                                                     */     \
  X(LDM)      /* R[a] := R[b]^, managed                                            */     \
  X(ST)       /* R[a]^ := R[b]                                                     */     \
  X(STM)      /* R[a]^ := R[b], managed                                            */     \
  X(WRAP)     /* R[a] := R[b] normalised to width c (WrapKind)                     */     \
  /* integers */                                                                           \
  X(ADD)      /* R[a] := R[b] + R[c]                                               */     \
  X(SUB)      /* R[a] := R[b] - R[c]                                               */     \
  X(MUL)      /* R[a] := R[b] * R[c]                                               */     \
  X(ADDI)     /* R[a] := R[b] + c                                                  */     \
  X(ADD32)    /* R[a] := Integer(R[b] + R[c])                                      */     \
  X(SUB32)    /* R[a] := Integer(R[b] - R[c])                                      */     \
  X(MUL32)    /* R[a] := Integer(R[b] * R[c])                                      */     \
  X(ADDI32)   /* R[a] := Integer(R[b] + c)                                         */     \
  X(DIV)      /* R[a] := R[b] div R[c]; division by zero error                     */     \
  X(MOD)      /* R[a] := R[b] mod R[c]; division by zero error                     */     \
  X(NEG)      /* R[a] := -R[b]                                                     */     \
  X(NOT)      /* R[a] := not R[b], normalised to width c                           */     \
  X(AND)      /* R[a] := R[b] and R[c] (bitwise; Booleans are 0/1)                 */     \
  X(OR)       /* R[a] := R[b] or R[c]                                              */     \
  X(XOR)      /* R[a] := R[b] xor R[c]                                             */     \
  X(SHL)      /* R[a] := R[b] shl R[c]                                             */     \
  X(SHR)      /* R[a] := R[b] shr R[c] (logical)                                   */     \
  X(NOTB)     /* R[a] := not R[b] (Boolean)                                        */     \
  X(EQ) X(NE) X(LT) X(LE) X(GT) X(GE) /* R[a] := R[b] op R[c], integers            */     \
  /* floats */                                                                             \
  X(FADD) X(FSUB) X(FMUL) /* R[a] := R[b] op R[c]                                  */     \
  X(FDIV)     /* R[a] := R[b] / R[c]; division by zero error                       */     \
  X(FNEG)     /* R[a] := -R[b]                                                     */     \
  X(I2F)      /* R[a] := Double(R[b])                                              */     \
  X(FEQ) X(FNE) X(FLT) X(FLE) X(FGT) X(FGE) /* R[a] := R[b] op R[c], floats        */     \
  /* strings */                                                                            \
  X(SEQ) X(SNE) X(SLT) X(SLE) X(SGT) X(SGE) /* R[a] := R[b] op R[c], strings       */     \
  X(CONCAT)   /* R[a] := R[b] + R[c] (new string)                                  */     \
  X(APPEND)   /* R[a] := R[a] + R[b], in place when R[a] is not shared             */     \
  X(APPENDC)  /* R[a] := R[a] + Chr(R[b])                                          */     \
  X(CHR2S)    /* R[a] := string of the one character R[b]                          */     \
  X(SLEN)     /* R[a] := Length(R[b])                                              */     \
  X(SGET)     /* R[a] := Ord(R[b][R[c]]), 1-based, range error                     */     \
  X(SSET)     /* R[a][R[b]] := Chr(R[c]); R[a] made unique                         */     \
  X(SSETP)    /* R[a]^[R[b]] := Chr(R[c])                                          */     \
  /* arrays, records, sets: heap objects of slots; index operands are 0-based */          \
  X(ALEN)     /* R[a] := element count of R[b] (a dynamic array)                   */     \
  X(GETE)     /* R[a] := R[b][R[c]]; d = layout (for the length of a static array) */     \
  X(GETEM)    /* as GETE, managed                                                  */     \
  X(SETE)     /* R[a][R[b]] := R[c]; R[a] made unique; d = layout                  */     \
  X(SETEM)    /* as SETE, managed                                                  */     \
  X(GETF)     /* R[a] := field c of R[b]                                           */     \
  X(GETFM)    /* as GETF, managed                                                  */     \
  X(SETF)     /* field b of R[a] := R[c]; R[a] made unique; d = layout             */     \
  X(SETFM)    /* as SETF, managed                                                  */     \
  X(UNIQE)    /* R[a] := address of element R[c] of R[b]^, made unique; d = layout */     \
  X(UNIQF)    /* R[a] := address of field c of R[b]^, made unique; d = layout      */     \
  X(SETLEN)   /* SetLength(R[a]^, R[b]) for a dynamic array; d = layout            */     \
  X(SETLENS)  /* SetLength(R[a]^, R[b]) for a string                               */     \
  X(SETNEW)   /* R[a] := empty set, managed                                        */     \
  X(SETADD)   /* Include(R[a], R[b]); R[a] made unique                             */     \
  X(SETADDR)  /* Include R[b]..R[c] in R[a]                                        */     \
  X(SETDEL)   /* Exclude(R[a], R[b])                                               */     \
  X(IN)       /* R[a] := R[b] in R[c]                                              */     \
  X(SETOP)    /* R[a] := R[b] op R[c], op d: 0 union, 1 difference, 2 intersection */     \
  X(SETCMP)   /* R[a] := R[b] op R[c], op d: 0 =, 1 <>, 2 <=, 3 >=                 */     \
  /* control */                                                                            \
  X(JMP)      /* pc := a (forward)                                                 */     \
  X(LOOP)     /* pc := a (backward: checks the stop request and the step limit)    */     \
  X(JT)       /* if R[a] then pc := b                                              */     \
  X(JF)       /* if not R[a] then pc := b                                          */     \
  X(JEQ) X(JNE) X(JLT) X(JLE) X(JGT) X(JGE) /* if R[a] op R[b] then pc := c (ints) */     \
  X(JEQI) X(JNEI) X(JLTI) X(JLEI) X(JGTI) X(JGEI) /* if R[a] op b then pc := c      */     \
  X(FORINC)   /* if R[a] < R[b] then (R[a] += 1; loop to c)                        */     \
  X(FORDEC)   /* if R[a] > R[b] then (R[a] -= 1; loop to c)                        */     \
  X(CALL)     /* call routine a with arguments R[b]...; result into R[c]           */     \
  X(CALLN)    /* call host import a with arguments R[b]...; result into R[c]       */     \
  X(RET)      /* return from the routine                                           */     \
  X(BUILTIN)  /* R[a] := built-in function c of R[b]...; d its extra operand       */     \
  X(TRY)      /* push a handler at pc a; message into R[b] (if b >= 0); R[c] := 1 on error */ \
  X(ENDTRY)   /* pop the innermost handler                                         */     \
  X(ENDFIN)   /* end of a finally part: if R[a] <> 0, raise the pending error again */    \
  X(RAISE)    /* raise a script error with the message R[a]                        */     \
  X(RERAISE)  /* raise the error being handled again                               */     \
  X(HALT)     /* end the run                                                       */

enum class Opcode : uint32_t {
#define X(name) name,
  VEYRUNE_PASCAL_OPCODES(X)
#undef X
  Count
};

const char* OpcodeName(Opcode op);

struct Instr {
  Opcode op;
  int32_t a = 0, b = 0, c = 0, d = 0;
};


}  // namespace veyrune::pascal
