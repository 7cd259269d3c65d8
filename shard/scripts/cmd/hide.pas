{ #hide: the privileged player who asks is hidden from the others (they
  no longer see him; privileged players still do). PARAMETER1 is his
  index. }
uses Basic, Vrel, PrimitiveVrel;

begin
  if not PrivilegedCaller('hide') then
    Exit;
  if Trim(PARAMETER2) <> '' then
  begin
    Tell(PARAMETER1, 'Usage: #hide');
    Exit;
  end;
  SetHidden(GetObjectReference(OTPLAYER, StrToCard(PARAMETER1)));
  Tell(PARAMETER1, 'You are hidden. #show makes you seen again.');
end.
