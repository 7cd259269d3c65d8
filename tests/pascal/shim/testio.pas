{ Stands in, for fpc, for the host unit TestIO that the engine's corpus
  runner declares: the corpus scripts compile unchanged against either. }
unit TestIO;

interface

procedure Print(const S: String);
function HostAdd(A, B: Integer): Integer;

implementation

procedure Print(const S: String);
begin
  WriteLn(S);
end;

function HostAdd(A, B: Integer): Integer;
begin
  Result := A + B;
end;

end.
