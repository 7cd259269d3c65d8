program format_strings;
uses TestIO;

// Format with the %d %u %s %x %f and %.Nf forms. Values printed with %f
// are chosen so that no digit is decided by a rounding tie.

var
  I: Integer;
  Q: Int64;
  D: Double;
  S: String;
begin
  Print(Format('%d', [42]));
  Print(Format('%d', [-42]));
  Print(Format('%d and %d', [1, 2]));
  I := -2147483647 - 1;
  Print(Format('min %d', [I]));
  Q := 12345678901234;
  Print(Format('int64 %d', [Q]));
  Print(Format('%u', [3000000000]));
  I := -1;
  Print(Format('-1 as %%u: %u', [I]));
  Print(Format('%s', ['text']));
  S := 'world';
  Print(Format('hello, %s!', [S]));
  Print(Format('%s=%d', ['x', 7]));
  Print(Format('[%s]', ['']));
  Print(Format('%x', [255]));
  Print(Format('%x', [0]));
  Print(Format('%x', [48879]));
  Print(Format('%x', [I]));
  Print(Format('%f', [3.14159]));
  Print(Format('%f', [2.0]));
  Print(Format('%f', [-0.333]));
  D := 1234.5678;
  Print(Format('%.2f', [D]));
  Print(Format('%.1f', [D]));
  Print(Format('%.0f', [D]));
  Print(Format('%.3f', [D]));
  Print(Format('%.4f', [0.1]));
  Print(Format('%.2f', [-7.256]));
  Print(Format('%.3f', [100.0]));
  D := 2.0 / 3.0;
  Print(Format('%.5f', [D]));
  Print(Format('no arguments', []));
  Print(Format('%d%% done', [50]));
  Print(Format('%s has %d items costing %.2f', ['cart', 3, 9.99]));
  Print(Format('%d-%s-%x-%.1f', [10, 'ten', 10, 10.2]));
end.
