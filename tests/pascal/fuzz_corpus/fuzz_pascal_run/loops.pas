uses TestIO;
var S: String; A: array of Integer; P: TBytes; I: Integer; R: TRef;
function F(N: Integer): Integer; begin if N < 2 then Result := N else Result := F(N - 1) + F(N - 2); end;
begin
  for I := 1 to 100 do begin S := S + IntToStr(I); SetLength(A, I); A[I - 1] := F(I mod 15); AddByte(P, I); end;
  R := MakeRef(4, HostAdd(1, 2));
  while Length(S) < 100000 do S := S + S;
  try I := StrToInt(S); except on E: Exception do Print(E.Message); end;
  Print(Format('%d %s %.2f', [Length(A), Copy(S, 1, 5), 1.5]));
end.
