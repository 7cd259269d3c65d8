{ #show: the privileged player who asks is seen again by everyone.
  PARAMETER1 is his index. }
uses Basic, Vrel, PrimitiveVrel;

begin
  if not PrivilegedCaller('show') then
    Exit;
  if Trim(PARAMETER2) <> '' then
  begin
    Tell(PARAMETER1, 'Usage: #show');
    Exit;
  end;
  SetUnhidden(GetObjectReference(OTPLAYER, StrToCard(PARAMETER1)));
  Tell(PARAMETER1, 'Everyone sees you again.');
end.
